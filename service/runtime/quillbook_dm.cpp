#include "service/runtime/quillbook_dm.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "common/product_version.h"
#include "common/errors.h"
#include "common/ini_file.h"
#include "common/log_support.h"
#include "common/program_dir.h"
#include "platform/http/http_server.h"
#include "service/db/pool.h"
#include "service/runtime/https_setup.h"
#include "service/runtime/quillbook_background.h"

namespace {

// Creates the folder and its missing parents (mode 0750: the data folder
// holds the database, the logs and the certificates).
void EnsureDirectory(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) return;
  std::filesystem::create_directories(path, ec);
  if (ec) throw Exception("Cannot create folder " + path + ": " + ec.message());
  ::chmod(path.c_str(), 0750);
}

// An INI value is one line: a message with line breaks would end early or
// forge a key.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

}  // namespace

TQuillbookDM::TQuillbookDM(std::string programDirectory)
    : programDir(std::move(programDirectory)), config(std::make_unique<QuillbookConfig>()) {
  if (programDir.empty()) programDir = ProgramDir();
  if (programDir.back() != '/') programDir += '/';
}

TQuillbookDM::~TQuillbookDM() { DataModuleDestroy(); }

LogCallback TQuillbookDM::LogWriter() {
  return [this](int level, const std::string& text) { WriteLog(level, text); };
}

bool TQuillbookDM::Start() {
  try {
    DoStart();
  } catch (const std::exception& e) {
    WriteStartLog(false, e.what());
    LogException(e, LogWriter());
    return false;
  }
  WriteStartLog(true, "");
  return true;
}

void TQuillbookDM::DoStart() {
  // The settings, beside the program's folder; a fresh installation has no
  // data folder yet.
  const std::string settingsDir = DataDirBeside(programDir);
  EnsureDirectory(settingsDir);
  if (config->DataDir.empty()) config->DataDir = settingsDir;
  config->Load(settingsDir);

  if (config->WebPort < 1 || config->WebPort > 65535) {
    throw Exception("Invalid web port: " + std::to_string(config->WebPort));
  }
  https = config->HTTPS;
  dataDir = config->DataDir;
  EnsureDirectory(dataDir);
  templatesDir = programDir + "../templates/";

  OpenLogFiles();
  WriteLog(LOG_INFO, PLANDORU_PRODUCT_NAME " " PLANDORU_PRODUCT_VERSION " started");

  if (https) {
    std::string error;
    const std::string pfxFile = config->PfxFile;
    const std::string password = config->CertPW;
    tlsLog = LogWriter();
    const LogCallback* alertLog = &tlsLog;
    httpServer = std::make_unique<HttpServer>([&](SSL_CTX& ctx) {
      if (!LoadPkcs12IntoContext(ctx, pfxFile, password, error)) return false;
      BindTlsAlertLog(ctx, alertLog);
      return true;
    });
    if (!httpServer->IsValid()) {
      httpServer.reset();
      throw Exception(error.empty() ? "The HTTPS server could not be set up" : error);
    }
    WriteLog(LOG_INFO, "HTTPS Certificate loaded");
  } else {
    httpServer = std::make_unique<HttpServer>();
  }

  auto newPool = std::make_unique<QuillbookDbPool>();
  newPool->logCallback = LogWriter();
  newPool->SetPath(dataDir + "quillbook.db");
  newPool->SetTemplatePath(programDir + "../stdata/ref.db");
  pool = std::move(newPool);

  // Opening creates the database from the template and upgrades it; a
  // database that cannot be opened fails the start instead of every request.
  QuillbookDbConnection* connection = nullptr;
  try {
    connection = pool->Acquire();
  } catch (const std::exception&) {
    throw Exception("Cannot open the database " + dataDir + "quillbook.db (see the error log)");
  }
  try {
    connection->ExecText("VACUUM");
  } catch (...) {
  }
  pool->Release(connection);

  auto worker = std::make_unique<TQuillbookBackground>();
  worker->logCallback = LogWriter();
  worker->config = config.get();
  worker->wakeEvent = &wakeEvent;
  worker->pool = pool.get();
  worker->dataDir = dataDir;
  if (backgroundWaitMs > 0) worker->waitOverride = std::chrono::milliseconds(backgroundWaitMs);
  background = std::move(worker);
  background->Start();

  StartHttpServer();
}

void TQuillbookDM::StartHttpServer() {
  httpServer->SetEarlyGuard([this](const HttpRequest& request, HttpReply& reply) {
    return CheckRequest(request, reply);
  });
  httpServer->SetHandler([this](HttpRequest& request, HttpReply& reply) { DataReceived(request, reply); });
  httpServer->SetErrorSink([this](const std::string& text) { WriteLog(LOG_ERROR, text); });
  // Both address families where the system has IPv6, else IPv4 alone.
  try {
    httpServer->Bind("::", config->WebPort);
  } catch (const std::exception&) {
    try {
      httpServer->Bind("0.0.0.0", config->WebPort);
    } catch (const std::exception&) {
      throw Exception("Cannot listen on port " + std::to_string(config->WebPort) +
                      " (port in use or not permitted)");
    }
  }
  httpServer->Start();
  listening = true;
  RtcHttpServer1ListenStart();
}

int TQuillbookDM::ListeningPort() const { return listening && httpServer ? httpServer->Port() : -1; }

void TQuillbookDM::RtcHttpServer1ListenStart() {
  WriteLog(LOG_INFO, "Webserver started on port " + std::to_string(httpServer->Port()));
}

void TQuillbookDM::RtcHttpServer1ListenStop() { WriteLog(LOG_INFO, "Webserver stopped"); }

void TQuillbookDM::WriteStartLog(bool ok, const std::string& text) {
  // Without a data folder from the settings the report goes beside them,
  // never into whatever the current directory happens to be.
  std::string folder = config->DataDir.empty() ? DataDirBeside(programDir) : config->DataDir;
  if (folder.back() != '/') folder += '/';
  const std::string file = folder + "startlog.txt";
  // One replacement of the file: a reader never meets the new verdict with
  // the old message.
  IniWriteStrings8("StartUp", {{"ErrorMsg", OneLine(text)}, {"OK", ok ? "1" : "0"}}, file);
}

void TQuillbookDM::DataModuleDestroy() {
  if (destroyed) return;
  destroyed = true;
  WriteLog(LOG_INFO, "Stopping");
  if (httpServer) {
    // Returns once no request runs any more: nothing uses the pool after it.
    httpServer->Stop();
    if (listening) {
      listening = false;
      RtcHttpServer1ListenStop();
    }
    httpServer.reset();
  }
  WriteLog(LOG_INFO, "Stopping background worker");
  if (background) background->Terminate();
  wakeEvent.Set();
  if (background) {
    background->WaitFor();
    background.reset();
  }
  WriteLog(LOG_INFO, "Background worker stopped");
  pool.reset();
  WriteLog(LOG_INFO, "End");
  std::lock_guard<std::mutex> guard(logLock);
  if (errLog) errLog->Close();
  if (usrLog) usrLog->Close();
  errLog.reset();
  usrLog.reset();
}
