#pragma once
// TQuillbookDM: the data module of the service. It owns the settings, the
// two log files, the HTTP(S) server, the database pool and the background
// worker; Start brings them up in order and the destructor takes them down
// in the reverse order.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/file_w.h"
#include "common/log_callback.h"
#include "common/quillbook_config.h"
#include "platform/http/http_server.h"
#include "platform/service/data_folder_lock.h"
#include "platform/service/service_control.h"
#include "service/runtime/free_memory.h"
#include "service/runtime/manual_reset_event.h"
#include "service/runtime/web_branches.h"
#include "service/runtime/web_env.h"

class CallStacksFromSymbolsOnly;
class HttpReply;
class HttpRequest;
class QuillbookDbPool;
class TQuillbookBackground;

class TQuillbookDM {
 public:
  // programDirectory: the folder of the program, ending with "/" (empty: the
  // folder of the running program). Tests point it into a private tree.
  explicit TQuillbookDM(std::string programDirectory = std::string());
  // The orderly stop (DataModuleDestroy). After a stop that cut off
  // requests, it waits for them to end before it frees anything.
  ~TQuillbookDM();
  TQuillbookDM(const TQuillbookDM&) = delete;
  TQuillbookDM& operator=(const TQuillbookDM&) = delete;

  // Runs DoStart and records the outcome in "startlog.txt" and, when it
  // failed, in the error log and startError; never throws. Returns true when
  // the start completed.
  bool Start();
  void DoStart();
  // A stop that came while the start runs (called from another thread than
  // the start's): the start's waits for another program's lock and its
  // reading of the database give up at once, and the start ends before the
  // service serves, with the stop as its reason. Nothing once the start has
  // gone past its last step before serving: the stop then is an orderly
  // stop of a running service.
  void StopTheStart();
  // Whether the start ended for a stop (StopTheStart).
  bool StartStopped() const { return startStopped.load(); }
  void WriteStartLog(bool ok, const std::string& text);
  // Stops the server, the worker and the pool and closes the log files;
  // safe to call more than once. False when the server's stop left requests
  // running that could not be interrupted: then nothing is freed (they use
  // it all), and the destructor would wait for them. The service does not
  // wait: it ends the process, keeping the module (main).
  bool DataModuleDestroy();

  // The log writer: level <= 2 to "errlog.txt", level <= 5 to "usrlog.txt",
  // under one lock; lines while the files are closed are dropped.
  void WriteLog(int level, const std::string& text);
  // WriteLog of this module as a callback for the other layers.
  LogCallback LogWriter();

  // "https://" under HTTPS, else "http://".
  std::string UrlScheme() const { return https ? "https://" : "http://"; }

  // Request entry. FramingHeaders are what every reply carries (the
  // server's own answers too), HSTS among them under HTTPS. CheckRequest
  // runs before the body is read: it answers methods other than GET, HEAD
  // and POST with 405, refuses other machines while OnlyLocal is set
  // ("Access Denied") and a POST from another site with 403; it returns
  // true when it has answered. DataReceived handles the complete request,
  // which CheckRequest has passed; it runs again on a request resumed after
  // a park (a login after its password check).
  HttpServer::ReplyHeaders FramingHeaders() const;
  bool CheckRequest(const HttpRequest& request, HttpReply& reply);
  void DataReceived(HttpRequest& request, HttpReply& reply);
  void ProcessRequest(HttpRequest& request, HttpReply& reply);
  void DispatchRequest(HttpRequest& request, HttpReply& reply, QuillbookDbPool* dbPool);

  void RtcHttpServer1ListenStart();
  void RtcHttpServer1ListenStop();

  // The port the server listens on (-1 while it does not).
  int ListeningPort() const;

  // Fills webEnv from the folders, the scheme and the port: once at the
  // start, before the server takes requests (tests that drive the
  // dispatcher without a start call it after setting the fields).
  void BuildWebEnv(int port);

  // ==== Fields ====
  std::unique_ptr<QuillbookDbPool> pool;
  bool https = false;
  std::string programDir;    // ends with "/"
  std::string templatesDir;  // programDir + "../templates/"
  std::string dataDir;       // ends with "/"
  // What every request of the web side knows of the service.
  WebEnv webEnv;
  std::unique_ptr<QuillbookConfig> config;
  ManualResetEvent wakeEvent;
  std::unique_ptr<TQuillbookBackground> background;
  // Called first by WriteLog with every line, whatever its level (optional).
  LogCallback logHook;
  // The front door's limits: the server's, and the login's on the web side.
  HttpServerOptions frontDoor;
  // The session, action and page branches of the web side (optional).
  std::unique_ptr<WebBranches> web;
  // The length of one background cycle (tests shorten it; 0: 10 s).
  int backgroundWaitMs = 0;
  // When memory goes back after the long requests (tests measure and count).
  MemoryGiveBack afterLongRequests;
  // Why the start failed ("" while it has not).
  std::string startError;
  // Where the start writes the process id file that tells the control
  // panel that the service runs (where no systemd does; "": none). Held
  // until the module goes.
  std::string pidFileFolder;
  std::unique_ptr<ServicePidFile> pidFile;

 private:
  void OpenLogFiles();
  void WritePidFile();
  // What a start refused for a file it could not write adds to why: where
  // the folder lacks room (or quota), how much room it has and what to do.
  static std::string RoomToFree(int systemErrno, const std::string& folder);
  void StartHttpServer();
  // What DataModuleDestroy does once the server's stop has ended: the
  // server goes (after the requests it cut off, if any), then the worker,
  // the pool and the log files.
  void StopAfterServer();

  // The lines of the start so far are kept through every trim of the log.
  void EndStartLines();
  // Ends the start where StopTheStart came, with what it was doing.
  void EndStartIfStopped(const std::string& doing);
  // Whether a line of `bytes` leaves the data folder the room that the next
  // start (roomForNextStart) and the stop need (the floor beside an index
  // copied on write, and the last close's playback of the log, where the
  // folder has room for it); under logLock. Lines that do not are counted,
  // and the count is told once there is room.
  bool RoomForLine(size_t bytes);
  // The lines still held back at the stop's end are counted in the data
  // folder's lock file (which keeps a block for it), and the next start
  // tells that count.
  void LeaveHeldBackCountForTheNextStart();
  void TellHeldBackCountOfTheLastRun();
  // Where "startlog.txt" goes (ends with "/").
  std::string StartLogFolder() const;

  // Orders StopTheStart with the making of the pool and the start's last
  // step before serving.
  std::mutex startLock;
  std::atomic<bool> startStopped{false};
  bool startCanBeStopped = true;

  std::mutex logLock;
  std::unique_ptr<TFileW> errLog;
  std::unique_ptr<TFileW> usrLog;
  std::string errPinned;
  std::string usrPinned;
  bool pinningStartLines = true;
  // What the next start's opening takes (LeastToOpen, without an upgrade:
  // this start makes it), told before this start opens the database; and
  // the lines RoomForLine held back since the last that was written.
  std::atomic<uintmax_t> roomForNextStart{0};
  std::uint64_t linesHeldBack = 0;
  // From the pool's making to its end: its connections map the index of
  // the log, and the last to close plays the log back.
  std::atomic<bool> databaseOpen{false};
  std::unique_ptr<HttpServer> httpServer;
  // Connections the server has closed; the background worker gives memory
  // back after a cycle in which any closed.
  std::atomic<std::uint64_t> connectionsEnded{0};
  bool listening = false;
  bool destroyed = false;
  bool requestsCut = false;  // the stop left requests running
  // Held from the stop's interruption until its requests have ended: they
  // log their call stacks without waiting for the debug information.
  std::unique_ptr<CallStacksFromSymbolsOnly> stopNaming;
  // Taken before anything is written into the data folder.
  DataFolderLock folderLock;
};
