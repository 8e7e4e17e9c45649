#ifndef PVLN_DICTATION_H
#define PVLN_DICTATION_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(PVLN_DICTATION_BUILD)
#define PVLN_DICTATION_API __attribute__((visibility("default")))
#else
#define PVLN_DICTATION_API
#endif

// Carries out one request of the native dictation module. `request` is NUL-terminated UTF-8 JSON, an
// object whose "op" names the operation; it belongs to the caller and is only read during the call. The
// reply is compact JSON, newly allocated with malloc; it belongs to the caller, who gives it back with
// pvln_dictation_free. Returns NULL only when the reply cannot be allocated. Must be called on the
// process's main thread; other threads are answered with an error reply.
PVLN_DICTATION_API char* pvln_dictation_call(const char* request);

// Frees a reply of pvln_dictation_call. NULL is ignored.
PVLN_DICTATION_API void pvln_dictation_free(char* reply);

#ifdef __cplusplus
}
#endif

#endif
