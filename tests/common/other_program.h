#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

// Another program that has the database open, as the sqlite3 shell or a
// backup has it: a Python process with its own SQLite, which read the
// database (and so made the index of its log, as the first opener) and
// holds it, idle or inside the snapshot of a read, until this ends.
class OtherProgram {
 public:
  OtherProgram(const std::string& path, bool holdsSnapshot) {
    int toIt[2];
    int fromIt[2];
    if (pipe2(toIt, O_CLOEXEC) != 0 || pipe2(fromIt, O_CLOEXEC) != 0) return;
    child_ = fork();
    if (child_ == 0) {
      dup2(toIt[0], 0);
      dup2(fromIt[1], 1);
      execl("/usr/bin/python3", "python3", "-c",
            "import sqlite3, sys\n"
            "c = sqlite3.connect(sys.argv[1], isolation_level=None)\n"
            "if sys.argv[2] == 'snapshot': c.execute('BEGIN')\n"
            "c.execute('SELECT COUNT(*) FROM configs').fetchall()\n"
            "print('ready', flush=True)\n"
            "sys.stdin.readline()\n",
            path.c_str(), holdsSnapshot ? "snapshot" : "idle", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(toIt[0]);
    close(fromIt[1]);
    input_ = toIt[1];
    char said[6] = {};
    ready_ = read(fromIt[0], said, 5) == 5 && std::string(said) == "ready";
    close(fromIt[0]);
  }
  ~OtherProgram() { End(); }
  OtherProgram(const OtherProgram&) = delete;
  OtherProgram& operator=(const OtherProgram&) = delete;
  bool Ready() const { return ready_; }
  // Closes the database and ends: "ended" or how it was ended. Told by a
  // line, not by the end of its input: a child forked meanwhile holds that
  // open too.
  std::string End() {
    if (input_ >= 0) {
      // It may have ended already (by a signal): no SIGPIPE for this one.
      struct sigaction ignore{};
      struct sigaction before{};
      ignore.sa_handler = SIG_IGN;
      sigaction(SIGPIPE, &ignore, &before);
      (void)!write(input_, "\n", 1);
      sigaction(SIGPIPE, &before, nullptr);
      close(input_);
    }
    input_ = -1;
    int status = 0;
    if (child_ <= 0 || waitpid(child_, &status, 0) != child_) return "ended";
    child_ = -1;
    return WIFSIGNALED(status) ? "ended by signal " + std::to_string(WTERMSIG(status)) : "ended";
  }

 private:
  pid_t child_ = -1;
  int input_ = -1;
  bool ready_ = false;
};

