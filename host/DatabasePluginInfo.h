#pragma once
#include <string>
#include <vector>

class DBOptionsAttributes;
class lumDatabase;

// Information a database plug-in gives the host. The three levels form a
// diamond-shaped hierarchy in the plug-ins, so every base is virtual.
class GeneralDatabasePluginInfo {
 public:
  virtual ~GeneralDatabasePluginInfo();
  virtual const char* GetPluginName() const = 0;
  virtual const char* GetPluginVersion() const = 0;
  virtual const char* GetPluginId() const = 0;
  virtual bool GetFlagOne() const = 0;
  virtual bool GetFlagTwo() const = 0;
  virtual std::vector<std::string>* GetPluginExtensions() = 0;
  // Filenames given to the generic front end; the host fills them in.
  virtual std::vector<std::string> GetFilenamesFromGen() const;
  void SetFilenamesFromGen(std::vector<std::string> names);

 private:
  std::vector<std::string> filenamesFromGen_;
};

class CommonDatabasePluginInfo : public virtual GeneralDatabasePluginInfo {
 public:
  ~CommonDatabasePluginInfo() override;
  virtual int GetDatabaseKind() = 0;
  virtual std::vector<std::string> GetDefaultExtensions();
  virtual std::vector<std::string> GetFilenames();
  // Creates a database for a list of files; the caller owns the result.
  virtual lumDatabase* CreateDatabase(const char* const* filenames, int nfiles, int nblock) = 0;
  virtual DBOptionsAttributes* GetReadOptions() const;
  virtual DBOptionsAttributes* GetWriteOptions() const;
  virtual void SetReadOptions(DBOptionsAttributes* options);
  virtual void SetWriteOptions(DBOptionsAttributes* options);

 protected:
  DBOptionsAttributes* readOptions_ = nullptr;
  DBOptionsAttributes* writeOptions_ = nullptr;
};

class MDServerDatabasePluginInfo : public virtual CommonDatabasePluginInfo {
 public:
  ~MDServerDatabasePluginInfo() override;
  virtual void ServerInfoHook() = 0;
};

// Signatures of the plug-in's exported entry points, as the host resolves them.
extern "C" {
using GetGeneralInfoFunction = GeneralDatabasePluginInfo* (*)();
using GetMDServerInfoFunction = MDServerDatabasePluginInfo* (*)();
}
