#include "service/runtime/quillbook_dm.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/product_version.h"
#include "common/errors.h"
#include "common/ini_file.h"
#include "common/log_support.h"
#include "common/program_dir.h"
#include "common/text.h"
#include "platform/http/http_server.h"
#include "platform/http/client_address.h"
#include "platform/stacktrace/stacktrace.h"
#include "service/db/exceptions.h"
#include "service/db/file_check.h"
#include "service/db/pool.h"
#include "service/db/room_for_copy.h"
#include "service/runtime/https_setup.h"
#include "service/runtime/long_requests.h"
#include "service/runtime/quillbook_background.h"
#include "service/runtime/start_opening.h"
#include "service/runtime/start_report.h"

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

bool FileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// A data folder the service cannot write to fails the start at once, with
// its reason, instead of a service without logs, database or port.
void EnsureWritable(const std::string& folder) {
  const std::string probe = folder + ".write-test-" + std::to_string(::getpid());
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int error = errno;
    // A nearly full xfs has no room for a new file long before its blocks run out.
    const std::string room = error == ENOSPC ? " (" + FreeRoomText(folder) + ", but no new file can be made "
                                               "there); free some room there and start the service again"
                                             : "";
    throw Exception("The data folder " + folder + " is not writable: " + std::strerror(error) + room);
  }
  ::close(fd);
  ::unlink(probe.c_str());
}

// Why an existing database file cannot be a database ("" when it may be one
// or does not exist yet): only a missing file is made from the template, and
// a file that is there is never replaced or written over.
std::string DatabaseFileProblem(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? std::string() : std::string("cannot be read: ") + std::strerror(errno);
  static const char kHeader[16] = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f', 'o', 'r', 'm', 'a', 't', ' ', '3', '\0'};
  char header[100];
  const ssize_t got = ::read(fd, header, sizeof(header));
  ::close(fd);
  if (got < static_cast<ssize_t>(sizeof(header)) || std::memcmp(header, kHeader, sizeof(kHeader)) != 0) {
    return "is not a database";
  }
  return std::string();
}

}  // namespace

TQuillbookDM::TQuillbookDM(std::string programDirectory)
    : programDir(std::move(programDirectory)), config(std::make_unique<QuillbookConfig>()) {
  if (programDir.empty()) programDir = ProgramDir();
  if (programDir.back() != '/') programDir += '/';
}

TQuillbookDM::~TQuillbookDM() {
  // Requests a stop cut off still run on the module: the server's end waits
  // for them, and the rest goes after it.
  if (!DataModuleDestroy()) StopAfterServer();
}

LogCallback TQuillbookDM::LogWriter() {
  return [this](int level, const std::string& text) { WriteLog(level, text); };
}

bool TQuillbookDM::Start() {
  bool ok = true;
  try {
    DoStart();
  } catch (const std::exception& e) {
    ok = false;
    // The report may send its reader to the error log, whose own line of
    // the refusal does not.
    const auto* refused = dynamic_cast<const EOpeningRefused*>(&e);
    startError = refused != nullptr ? refused->StartReport() : e.what();
    // The report and the logs of a folder that another service holds are
    // that service's: a second start leaves them alone.
    if (folderLock.Acquire(StartLogFolder()) != DataFolderLock::Outcome::InUse) {
      WriteStartLog(false, startError);
      // A stop is no error.
      if (StartStopped()) {
        WriteLog(LOG_INFO, startError);
      } else {
        LogException(e, LogWriter());
      }
    }
  }
  if (ok) WriteStartLog(true, "");
  // Named only now, after the report: the control panel takes the file for
  // a service that has started.
  if (ok && pidFile) {
    try {
      pidFile->Publish();
    } catch (const ServicePidFileError& e) {
      ok = false;
      startError = e.what();
      WriteStartLog(false, startError);
      LogException(e, LogWriter());
    }
  }
  EndStartLines();
  return ok;
}

void TQuillbookDM::DoStart() {
  // The settings, beside the program's folder; a fresh installation has no
  // data folder yet.
  const std::string settingsDir = DataDirBeside(programDir);
  EnsureDirectory(settingsDir);
  if (config->DataDir.empty()) config->DataDir = settingsDir;
  config->Load(settingsDir);
  if (!FileExists(config->IniPath)) throw Exception("Cannot create the settings file " + config->IniPath);

  if (config->WebPort < 1 || config->WebPort > 65535) {
    throw Exception("Invalid web port: " + std::to_string(config->WebPort));
  }
  https = config->HTTPS;
  dataDir = config->DataDir;
  EnsureDirectory(dataDir);
  if (folderLock.Acquire(dataDir) == DataFolderLock::Outcome::InUse) {
    throw Exception("The data folder " + dataDir + " is in use by another running PlandoruService.");
  }
  EnsureWritable(dataDir);
  templatesDir = programDir + "../templates/";

  OpenLogFiles();
  WriteLog(LOG_INFO, PLANDORU_PRODUCT_NAME " " PLANDORU_PRODUCT_VERSION " started");
  TellHeldBackCountOfTheLastRun();
  // Written (under another name until the start has ended) before the
  // opening of the database takes the folder's room: a service that answers
  // without it looks stopped to the control panel, which then can neither
  // stop nor start it.
  if (!pidFileFolder.empty()) WritePidFile();

  if (https) {
    std::string error;
    const std::string pfxFile = config->PfxFile;
    const std::string password = config->CertPW;
    httpServer = std::make_unique<HttpServer>(
        [&](SSL_CTX& ctx) { return LoadPkcs12IntoContext(ctx, pfxFile, password, error); }, frontDoor);
    if (!httpServer->IsValid()) {
      httpServer.reset();
      throw Exception(error.empty() ? "The HTTPS server could not be set up" : error);
    }
    httpServer->SetTlsAlertSink(
        [this](const std::string& description) { WriteLog(LOG_ERROR, "HTTPS IncomingAlert, " + description); });
    WriteLog(LOG_INFO, "HTTPS Certificate loaded");
  } else {
    httpServer = std::make_unique<HttpServer>(frontDoor);
  }

  const std::string dbFile = dataDir + "quillbook.db";
  if (const std::string problem = DatabaseFileProblem(dbFile); !problem.empty()) {
    throw Exception("Cannot open the database " + dbFile + ": it " + problem + " (the file is left as it is)");
  }
  // A damaged file fails the start, with its reason in startlog.txt, instead
  // of the requests that meet the damage later. On a million entries the
  // check costs about a third of the VACUUM below.
  const DatabaseFindings findings = CheckDatabaseFile(dbFile, &startStopped);
  EndStartIfStopped("checking the database " + dbFile);
  // A sound database that cannot be read for want of room is never called
  // damaged: a backup restored on that advice would lose what its log holds.
  if (!findings.noRoom.empty()) {
    throw Exception("Cannot open the database " + dbFile + ": " + findings.noRoom +
                    "; free some room there and start the service again (the database and its log are left as "
                    "they are)");
  }
  const std::string leftAsItIs =
      findings.playedBackInPlace.empty()
          ? "the file is left as it is"
          : "the journal of a cut-off write beside it was played back on it, " + findings.playedBackInPlace;
  // A read that failed is no verdict on what the file holds.
  if (!findings.unread.empty()) {
    throw Exception("Cannot open the database " + dbFile + ": reading it failed: " + findings.unread + " (" +
                    leftAsItIs + ")");
  }
  if (!findings.damage.empty()) {
    throw Exception("Cannot open the database " + dbFile + ": it is damaged (" + findings.damage +
                    "); restore a backup (" + leftAsItIs + ")");
  }
  // Some other program's database, restored by mistake: refused before the
  // first open switches its journal or adds our tables to it.
  if (const std::vector<std::string>& missing = findings.missingTables; !missing.empty()) {
    std::string names;
    for (const std::string& name : missing) names += (names.empty() ? "" : ", ") + name;
    const std::string lacks =
        missing.size() == TablesOfEveryVersion().size() ? "none of its tables" : "no table " + names;
    throw Exception("Cannot open the database " + dbFile + ": it is not a " PLANDORU_PRODUCT_NAME " database (it has " +
                    lacks + "); restore a backup (" + leftAsItIs + ")");
  }
  if (!findings.playedBackInPlace.empty()) {
    WriteLog(LOG_WARNING, "The journal of a cut-off write beside the database " + dbFile +
                              " was played back on the file itself before its check: " + findings.playedBackInPlace);
  }
  // Told now, while no connection has the database open; for one still to
  // be made, with its copy of the template, a little more than the next
  // start takes.
  std::error_code noTemplate;
  const uintmax_t templateBytes =
      FileExists(dbFile) ? 0 : std::filesystem::file_size(programDir + "../stdata/ref.db", noTemplate);
  roomForNextStart = LeastToOpen(dbFile, noTemplate ? 0 : templateBytes, false);
  auto newPool = std::make_unique<QuillbookDbPool>();
  newPool->logCallback = LogWriter();
  newPool->SetPath(dataDir + "quillbook.db");
  newPool->SetTemplatePath(programDir + "../stdata/ref.db");
  {
    std::lock_guard<std::mutex> guard(startLock);
    pool = std::move(newPool);
    if (startStopped) pool->Interrupt();
  }
  databaseOpen = true;

  // Opening creates the database from the template and upgrades it; a
  // database that cannot be opened fails the start instead of every request.
  QuillbookDbConnection* connection = nullptr;
  try {
    connection = OpenDatabaseAtStart(*pool, dbFile, programDir + "../stdata/ref.db");
  } catch (const std::exception&) {
    EndStartIfStopped("opening the database " + dbFile);
    throw;
  }
  // Where the data folder has no room for all the compaction writes, it
  // would fill the folder under the logs before it failed.
  QuillbookDbConnection::CompactionOutcome compaction;
  try {
    compaction = connection->Compact();
  } catch (const EDatabase& e) {
    compaction.note = "the compaction failed (" + FailureWords(e.code, e.description, e.systemErrno) + ")";
  }
  if (!compaction.compacted) {
    WriteLog(LOG_WARNING, "The database " + dbFile + " is not compacted at this start: " + compaction.note);
  } else if (!compaction.note.empty()) {
    WriteLog(LOG_WARNING, "The database " + dbFile + " is compacted at this start, but " + compaction.note);
  }
  pool->Release(connection);
  {
    std::lock_guard<std::mutex> guard(startLock);
    EndStartIfStopped("compacting the database " + dbFile);
    startCanBeStopped = false;
  }

  auto worker = std::make_unique<TQuillbookBackground>();
  worker->logCallback = LogWriter();
  worker->config = config.get();
  worker->wakeEvent = &wakeEvent;
  worker->pool = pool.get();
  worker->connectionsEnded = &connectionsEnded;
  worker->dataDir = dataDir;
  if (backgroundWaitMs > 0) worker->waitOverride = std::chrono::milliseconds(backgroundWaitMs);
  background = std::move(worker);
  background->Start();

  StartHttpServer();
}

void TQuillbookDM::StopTheStart() {
  std::lock_guard<std::mutex> guard(startLock);
  if (!startCanBeStopped) return;
  startStopped = true;
  if (pool) pool->Interrupt();
}

void TQuillbookDM::EndStartIfStopped(const std::string& doing) {
  if (startStopped) {
    throw Exception("The service was stopped during its start, while it was " + doing + ", before it served anything");
  }
}

std::string TQuillbookDM::RoomToFree(int systemErrno, const std::string& folder) {
  if (systemErrno != ENOSPC && systemErrno != EDQUOT) return std::string();
  return " (" + FreeRoomText(folder) + "); free some room there and start the service again";
}

void TQuillbookDM::WritePidFile() {
  // A start whose settings keep the data beside the pid file takes that
  // folder's lock (DoStart) before it writes there, so while this one holds it
  // no such start is writing one. Where the settings keep the data elsewhere
  // the lock says nothing of the pid file's folder. The one writer it misses
  // is a start under settings since changed to another data folder: should
  // its file go, its publish fails and says why; no running service loses
  // its file.
  std::error_code ec;
  const bool folderLocked = std::filesystem::equivalent(pidFileFolder, dataDir, ec);
  try {
    pidFile = std::make_unique<ServicePidFile>(pidFileFolder, folderLocked);
  } catch (const ServicePidFileError& e) {
    throw Exception(e.what() + RoomToFree(e.systemErrno, pidFileFolder));
  }
}

void TQuillbookDM::StartHttpServer() {
  httpServer->SetReplyHeaders(FramingHeaders());
  httpServer->SetEarlyGuard([this](const HttpRequest& request, HttpReply& reply) {
    return CheckRequest(request, reply);
  });
  httpServer->SetHandler([this](HttpRequest& request, HttpReply& reply) { DataReceived(request, reply); });
  // A user's requests, or an address's without a session, wait in a line of
  // their own for a worker; long ones also wait for their few places.
  httpServer->SetClientOf([this](const HttpRequest& request, bool head_only) {
    if (!web) return RequestClient{ClientAddressKey(request.PeerAddr()), false};
    std::string key = web->ClientKey(request, head_only);
    // Without a session a request is answered with the login page, never
    // with the statistics or download it names: it is never a long one.
    const bool signed_in = StartsWith(key, "user:");
    const bool long_request = signed_in && !head_only && IsLongRequest(request);
    return RequestClient{std::move(key), long_request, signed_in};
  });
  // A browser whose login form is turned away sees the login page with why.
  httpServer->SetTurnAwayPage([this](const HttpRequest& request, const std::string& text, HttpReply& reply) {
    if (web) web->TurnedAwayPage(webEnv, request, text, reply);
  });
  httpServer->SetErrorSink([this](const std::string& text) { WriteLog(LOG_ERROR, text); });
  httpServer->SetConnectionEndSink([this] { connectionsEnded.fetch_add(1, std::memory_order_relaxed); });
  // Requests that wait on the database past the stop's wait give up, so
  // that they are answered "The service is stopping" and the stop ends.
  httpServer->SetStopInterrupt([this] {
    if (pool) pool->Interrupt();
    // Their failures are logged without waiting for the debug information.
    stopNaming = std::make_unique<CallStacksFromSymbolsOnly>();
  });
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
  BuildWebEnv(httpServer->Port());
  try {
    httpServer->Start();
  } catch (const std::exception& e) {
    throw Exception(std::string(e.what()) + " (port " + std::to_string(config->WebPort) + ")");
  }
  listening = true;
  RtcHttpServer1ListenStart();
  // Where to go, for whoever started the service by hand.
  std::printf("PlandoruService listening on all addresses, port %d: %slocalhost:%d/\n", httpServer->Port(),
              UrlScheme().c_str(), httpServer->Port());
  std::fflush(stdout);
}

void TQuillbookDM::BuildWebEnv(int port) {
  webEnv = WebEnv{programDir, templatesDir, dataDir, https, UrlScheme(), port, LogWriter(), [this] {
                    if (background) background->TriggerEmailCheck();
                  }};
}

int TQuillbookDM::ListeningPort() const { return listening && httpServer ? httpServer->Port() : -1; }

void TQuillbookDM::RtcHttpServer1ListenStart() {
  WriteLog(LOG_INFO, "Webserver started on port " + std::to_string(httpServer->Port()));
}

void TQuillbookDM::RtcHttpServer1ListenStop() { WriteLog(LOG_INFO, "Webserver stopped"); }

std::string TQuillbookDM::StartLogFolder() const {
  // Without a data folder from the settings the report goes beside them,
  // never into whatever the current directory happens to be.
  std::string folder = config->DataDir.empty() ? DataDirBeside(programDir) : config->DataDir;
  if (folder.back() != '/') folder += '/';
  return folder;
}

void TQuillbookDM::WriteStartLog(bool ok, const std::string& text) {
  const std::string file = StartLogFolder() + "startlog.txt";
  // Replaced whole, so that a reader never meets the new verdict with the
  // old message; on a full folder, written over the old one.
  WriteStartReport(file, ok, OneLine(text));
}

bool TQuillbookDM::DataModuleDestroy() {
  if (destroyed) return !requestsCut;
  destroyed = true;
  WriteLog(LOG_INFO, "Stopping");
  if (httpServer && !httpServer->Stop()) {
    // Requests that could not be interrupted still run on the server, the
    // pool and the logs: none of it may be freed while they run. The log
    // lines are written as they come, so nothing is lost when the process
    // ends now.
    requestsCut = true;
    WriteLog(LOG_INFO, "End, with requests still running cut off");
    LeaveHeldBackCountForTheNextStart();
    return false;
  }
  StopAfterServer();
  return true;
}

void TQuillbookDM::StopAfterServer() {
  httpServer.reset();
  stopNaming.reset();
  if (listening) {
    listening = false;
    RtcHttpServer1ListenStop();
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
  databaseOpen = false;
  WriteLog(LOG_INFO, "End");
  LeaveHeldBackCountForTheNextStart();
  std::lock_guard<std::mutex> guard(logLock);
  if (errLog) errLog->Close();
  if (usrLog) usrLog->Close();
  errLog.reset();
  usrLog.reset();
}
