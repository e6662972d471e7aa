#include "plugins/virtual-output/PreviewPlayer.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

int previewPlayerStart(PreviewPlayer* player, const char* program, const char* title, PreviewOrigin origin,
                       char* error, size_t errorLength) {
  player->pid = 0;
  int ends[2];
  /* A socket rather than a pipe: writes can refuse SIGPIPE when the player quits. */
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0) {
    snprintf(error, errorLength, "Virtual output: no socket for the preview: %s", strerror(errno));
    return -1;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, ends[1], STDIN_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  /* An ordinary window of a fixed size, whatever the output's size: a 1080 line output must not cover the
     operator's screen. Not kept above the others: it would hide the dialogs the operator opens over it. */
  char left[16], top[16];
  snprintf(left, sizeof(left), "%d", origin.left);
  snprintf(top, sizeof(top), "%d", origin.top);
  char* const placed[] = {(char*)program, "-hide_banner", "-loglevel", "error", "-nostats", "-autoexit",
                          "-x", "640", "-y", "360", "-left", left, "-top", top,
                          "-window_title", (char*)title, "-f", "nut", "-i", "pipe:0", NULL};
  char* const unplaced[] = {(char*)program, "-hide_banner", "-loglevel", "error", "-nostats", "-autoexit",
                            "-x", "640", "-y", "360", "-window_title", (char*)title, "-f", "nut", "-i", "pipe:0", NULL};
  char* const* argv = origin.placed ? placed : unplaced;
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, program, &actions, NULL, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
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
  if (player->pid <= 0) return;
  if (!reapedWithin(player->pid, 1000)) {
    kill(player->pid, SIGTERM);
    if (!reapedWithin(player->pid, 1000)) {
      kill(player->pid, SIGKILL);
      while (waitpid(player->pid, NULL, 0) < 0 && errno == EINTR) {
      }
    }
  }
  player->pid = 0;
}
