/* The preview window of a virtual output: a player program (ffplay unless a
 * setting names another) started with an argument list, never through a
 * shell, reading a NUT stream on its standard input from a socket of ours. */
#ifndef PLUGINS_VIRTUAL_OUTPUT_PREVIEW_PLAYER_H
#define PLUGINS_VIRTUAL_OUTPUT_PREVIEW_PLAYER_H

#include <stddef.h>
#include <sys/types.h>

typedef struct PreviewPlayer {
  pid_t pid; /* 0 when none runs */
} PreviewPlayer;

/* Where the window opens: its top left corner on the screen, or where the
 * desktop puts it when `placed` is 0. */
typedef struct PreviewOrigin {
  int placed;
  int left, top;
} PreviewOrigin;

/* Whether the player can play the stream's sound: a sound server answers
 * (its socket in the runtime folder, or one named by PULSE_SERVER) or the
 * machine has a sound card. Without either the player's sound library writes
 * dozens of lines about each device it tries and plays nothing. */
int previewPlayerHasSound(void);

/* Starts `program` (looked up in PATH) titled `title`, playing the stream's
 * sound when `withSound`; answers the socket to write the stream to, or -1
 * with the reason in `error`. */
int previewPlayerStart(PreviewPlayer* player, const char* program, const char* title, PreviewOrigin origin,
                       int withSound, char* error, size_t errorLength);
/* After the stream's socket is closed: lets the player end on its own for a
 * moment, then ends it, and reaps it. */
void previewPlayerStop(PreviewPlayer* player);

#endif
