/*
 * Runs a player program as a child process that reads its standard input from one end of a socket
 * pair, while the caller gets the other end to write to. The pid kept at the start is what the
 * stop later waits on, signals and clears. The caller owns the returned descriptor and closes it
 * before stopping, because the end of the stream is what lets the player leave by itself.
 */
#include "plugins/virtual-output/PreviewPlayer.h"

#include <dirent.h>
#include <errno.h>
#include <limits.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static int existsInRuntimeFolder(const char* runtime, const char* name) {
  char path[PATH_MAX];
  /* A path too long for the buffer counts as absent, so a cut-off name is never looked up. */
  return snprintf(path, sizeof(path), "%s/%s", runtime, name) < (int)sizeof(path) && access(path, F_OK) == 0;
}

int previewPlayerHasSound(void) {
  const char* server = getenv("PULSE_SERVER");
  if (server && server[0]) return 1;
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] &&
      (existsInRuntimeFolder(runtime, "pulse/native") || existsInRuntimeFolder(runtime, "pipewire-0"))) {
    return 1;
  }
  DIR* devices = opendir("/dev/snd");
  if (!devices) return 0;
  int card = 0;
  for (const struct dirent* entry; !card && (entry = readdir(devices)) != NULL;) {
    card = strncmp(entry->d_name, "pcmC", 4) == 0;
  }
  closedir(devices);
  return card;
}

int previewPlayerStart(PreviewPlayer* player, const char* program, const char* title, PreviewOrigin origin,
                       int withSound, char* error, size_t errorLength) {
  /* Cleared first, so that stopping after a failed start does nothing. */
  player->pid = 0;
  int ends[2];
  /* A socket rather than a pipe: writes can refuse SIGPIPE when the player quits. */
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    snprintf(error, errorLength, "Virtual output: no socket for the preview: %s", strerror(errno));
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  /* The duplicate on standard input loses close-on-exec, while both original ends keep it. A child
     holding the writer's end too would never see its stream end. */
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  /* An ordinary window of a fixed size, whatever the output's size: a 1080 line output must not cover the
     operator's screen. Not kept above the others: it would hide the dialogs the operator opens over it. */
  char left[16], top[16];
  snprintf(left, sizeof(left), "%d", origin.left);
  snprintf(top, sizeof(top), "%d", origin.top);
  char* argv[32];
  int count = 0;
  /* At most 12 + 4 + 1 + 4 arguments and the closing NULL, 22 of the 32 slots. */
  char* const common[] = {(char*)program, "-hide_banner", "-loglevel", "error", "-nostats", "-autoexit",
                          "-x", "640", "-y", "360", "-window_title", (char*)title};
  for (size_t i = 0; i < sizeof(common) / sizeof(common[0]); ++i) argv[count++] = common[i];
  if (origin.placed) {
    argv[count++] = "-left";
    argv[count++] = left;
    argv[count++] = "-top";
    argv[count++] = top;
  }
  /* Nothing to play it on: its sound is left out, without the sound library's complaints. */
  if (!withSound) argv[count++] = "-an";
  argv[count++] = "-f";
  argv[count++] = "nut";
  argv[count++] = "-i";
  argv[count++] = "pipe:0";
  argv[count] = NULL;
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, program, &actions, NULL, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  /* With this copy left open, writes would not fail once the player has gone. */
  close(ends[1]);
  if (spawned != 0) {
    close(ends[0]);
    snprintf(error, errorLength, "Virtual output: the preview player %s did not start: %s", program,
             strerror(spawned));
    return -1;
  }
  player->pid = pid;
  return ends[0];
}

/* Polls every 10 ms without blocking: 1000 gives 101 checks. A wait error other than EINTR also
   answers 1, as there is no child left to collect. */
static int reapedWithin(pid_t pid, int milliseconds) {
  for (int waited = 0; waited <= milliseconds; waited += 10) {
    const pid_t done = waitpid(pid, NULL, WNOHANG);
    if (done == pid || (done < 0 && errno != EINTR)) return 1;
    const struct timespec pause = {0, 10 * 1000000L};
    nanosleep(&pause, NULL);
  }
  return 0;
}

void previewPlayerStop(PreviewPlayer* player) {
  /* A pid of 0 must not reach kill, which would signal our whole process group. */
  if (player->pid <= 0) return;
  if (!reapedWithin(player->pid, 1000)) {
    kill(player->pid, SIGTERM);
    if (!reapedWithin(player->pid, 1000)) {
      kill(player->pid, SIGKILL);
      /* SIGKILL cannot be ignored, so this wait has no limit and only retries when interrupted. */
      while (waitpid(player->pid, NULL, 0) < 0 && errno == EINTR) {
      }
    }
  }
  player->pid = 0;
}
