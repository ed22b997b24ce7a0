/* The native bridge: the C entry points through which the back end reaches the desktop services that have
 * no plain C interface (speech output, system-audio capture, playback levels, the capture permission,
 * application icons), and the three callbacks that the back end defines for it.
 *
 * Everything crossing is a plain C type: pointers with an explicit int32_t count, NUL-terminated UTF-8
 * strings, int32_t status codes and a float level. Every pointer is valid only for the duration of the call
 * and nothing needs freeing by the other side. Entry points may be called from any thread, also at once;
 * none raises an error across the boundary. */
#ifndef VOXQUILL_NATIVE_H
#define VOXQUILL_NATIVE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Speech output: null or a count below 1 does nothing; invalid UTF-8 is repaired; returns at once. */
void pl_tts_speak(const uint8_t* text, int32_t len);
void pl_tts_stop(void);

/* System audio: 0 when capture runs, 1 when starting failed; blocks at most 8 seconds. */
int32_t pl_sysaudio_start(void);
/* Stops the running capture, if any; returns at once. */
void pl_sysaudio_stop(void);
/* 1 while the capture of the last start runs, 0 once it stopped: by pl_sysaudio_stop, or by itself (its
 * source went away; nothing restarts it). */
int32_t pl_sysaudio_running(void);

/* The highest per-buffer RMS of the given processes over the window (at least 100 ms), -1 when no
 * measurement was made. */
float pl_media_peak_rms(const uint32_t* ids, int32_t count, int32_t window_ms);

/* The capture permission: the privacy database's answer, -1 when it cannot be asked. */
int32_t pl_audio_capture_status(void);
void pl_audio_capture_request(void);

/* 0 written, 1 no application for the identifier, 2 no bitmap, 3 PNG encoding failed, 4 writing failed. */
int32_t pl_app_icon_write(const char* bundle_id, const char* out_path, int32_t size);

/* The system's on-device text model and translation, offered for callers other than the back end. Text is
 * NUL-terminated UTF-8; each result is a new string that the caller frees with pl_string_free (a null
 * text gives a null result). Availability codes: 0 available ... 4 the system has no such facility. */
int32_t fm_availability(void);
char* fm_polish(const char* text);
int32_t at_availability(void);
char* at_translate(const char* text, const char* lang_a, const char* lang_b);
void pl_string_free(char* s);

/* Callbacks defined by the back end. */
/* One block of system audio, mono; the rate is always 16000. On the queue "pl.systap.samples". */
void pl_sysaudio_chunk(const float* samples, int32_t count, int32_t sample_rate);
/* One diagnostic line, UTF-8, not terminated, no newline; on the thread that saw the event. */
void pl_interpret_diag(const uint8_t* text, int32_t len);
/* 1 when speech output starts speaking, 0 when it is idle again; on the queue "pl.interpret". */
void pl_tts_state_changed(int32_t state);

#ifdef __cplusplus
}
#endif

#endif /* VOXQUILL_NATIVE_H */
