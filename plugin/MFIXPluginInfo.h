#pragma once
// What the plug-in tells the host about itself, and database creation.

#include <string>
#include <vector>

#include "DatabasePluginInfo.h"

class MFIXGeneralPluginInfo : public virtual GeneralDatabasePluginInfo {
 public:
  const char* GetPluginName() const override;
  const char* GetPluginVersion() const override;
  const char* GetPluginId() const override;
  bool GetFlagOne() const override;
  bool GetFlagTwo() const override;
  // Makes a new vector at each call; nullptr when memory runs out.
  std::vector<std::string>* GetPluginExtensions() override;
};

// The read option of the plug-in's runs.
inline constexpr const char* kInputDeckOption = "Input deck";
// The environment variable that names the deck when the option does not.
inline constexpr const char* kInputDeckVariable = "MFIX_DECK";

class MFIXCommonPluginInfo : public virtual CommonDatabasePluginInfo, public virtual MFIXGeneralPluginInfo {
 public:
  int GetDatabaseKind() override;
  // The run's input deck is found as ReadInputDeck (mfix/deck.h) finds it,
  // unless the read option "Input deck" names one, or else MFIX_DECK does.
  lumDatabase* CreateDatabase(const char* const* filenames, int nfiles, int nblock) override;
  // A new set of the read options with their defaults ("Input deck" empty:
  // the deck beside the run); the caller's to delete.
  DBOptionsAttributes* GetReadOptions() const override;
  // Takes a copy of the options for the databases this thread creates next;
  // null sets the defaults again.
  void SetReadOptions(DBOptionsAttributes* options) override;
};

class MFIXMDServerPluginInfo : public virtual MDServerDatabasePluginInfo, public virtual MFIXCommonPluginInfo {
 public:
  void ServerInfoHook() override;
};
