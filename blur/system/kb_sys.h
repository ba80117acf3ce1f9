/* The blur program's system layer: the standard-input reader, the main loop's wait, the wake-up
 * from the worker, clocks, CPU time and the program's folder.
 *
 * The reader thread fills an 8192-byte buffer from standard input in chunks of up to 512 bytes;
 * when a chunk would no longer fit, the bytes not yet taken are dropped. The main thread takes
 * them with kb_sys_read_stdin. */
#ifndef KB_SYS_H
#define KB_SYS_H

#include <signal.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Stop requested: by a signal (SIGINT, SIGTERM, SIGHUP), a quit command, the end of input or a
 * failed write of a state line. */
extern volatile sig_atomic_t kb_quit;

#define KB_SYS_INPUT_SIZE 8192
#define KB_SYS_CHUNK 512

/* Ignores SIGPIPE (a closed output pipe becomes a write error), turns SIGINT, SIGTERM and SIGHUP
 * into kb_quit plus a wake-up, and starts the reader thread on standard input. 1 on success, 0
 * when an event or the thread could not be made. Call once. */
int kb_sys_init(void);
/* The same over another descriptor (tests feed a pipe). */
int kb_sys_init_fd(int fd);
/* Ends the layer: joins the reader once its input has ended, else leaves it to the process's
 * end. After it kb_sys_init may be called again. */
void kb_sys_shutdown(void);

/* Wakes the main loop's wait; safe from any thread and from a signal handler. */
void kb_sys_wake(void);
/* Clears a pending wake-up. */
void kb_sys_drain(void);

/* Waits for input, a wake-up, readable cap_fd or ov_fd (each ignored when below 0), or the
 * time-out (ms, 0 or more). A wake-up and the input signal are consumed by the wait that sees
 * them. -1 when the wait fails, else 0 with *input = 1 when input bytes are buffered or input has
 * ended. */
int kb_sys_wait(int cap_fd, int ov_fd, int timeout_ms, int* input);

/* Takes up to size buffered bytes, oldest first, and answers their number; with nothing buffered
 * 0 when input has ended, else -1. */
int kb_sys_read_stdin(char* buf, int size);

/* Milliseconds of a monotonic clock (any origin). */
double kb_sys_now_ms(void);
/* CPU time of the process and of the calling thread in ms (0 when it cannot be read). */
double kb_sys_cpu_ms(void);
double kb_sys_thread_cpu_ms(void);
void kb_sys_sleep_ms(int ms);

/* The folder of the program file as UTF-8, without the final separator; empty (0) when it
 * cannot be read or does not fit. Answers the bytes written. */
int kb_sys_exe_dir(char* buf, int size);
/* The folder part of a program path, cut at its last '/' (the rule of kb_sys_exe_dir). */
int kb_sys_dir_of(const char* path, char* buf, int size);

#ifdef __cplusplus
}
#endif

#endif
