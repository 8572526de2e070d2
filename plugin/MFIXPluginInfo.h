/*
 * Three classes stacked by virtual inheritance, so that a metadata-server object also answers the
 * general questions and opens runs, with one shared general base.
 */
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

class MFIXCommonPluginInfo : public virtual CommonDatabasePluginInfo, public virtual MFIXGeneralPluginInfo {
 public:
  int GetDatabaseKind() override;
  // Reads filenames[0] alone and ignores both counts; nullptr when the run does not open.
  lumDatabase* CreateDatabase(const char* const* filenames, int nfiles, int nblock) override;
};

class MFIXMDServerPluginInfo : public virtual MDServerDatabasePluginInfo, public virtual MFIXCommonPluginInfo {
 public:
  void ServerInfoHook() override;
};
