/* polderix.h: identify files with a Polderix package (veskdefs.vsk) from C and from any
 * language that can call C.
 *
 * A package is opened once (from a file or from bytes in memory), strictly checked as it is
 * loaded, and indexed; files are then identified against it: every definition whose patterns
 * and strings all match is a candidate, ranked by its evidence (the sum of the lengths of its
 * patterns and strings), largest first, equal evidence in package order.
 *
 * Results: every function that can fail returns a polderix_result. POLDERIX_OK is 0; on any
 * other result polderix_last_error() says what went wrong, and the function's output
 * parameters are left as they were (pointers to handles are set to NULL). No function lets an
 * exception out; running out of memory is POLDERIX_ERROR_MEMORY.
 *
 * Threads: one open package may be used from many threads at once (every function that takes
 * a const polderix_package pointer). Close it only when no other thread uses it. The results
 * (candidate lists, explanations) and the last error text belong to the thread that got
 * them: a result object may be handed to another thread, but never used by two at once.
 *
 * Texts (polderix_text) are bytes with a length, as the package stores them; they may hold
 * zero bytes (a string's apostrophes) and are followed by one more zero byte, so a text
 * without zero bytes can be used as a C string. A text that is absent has data NULL. Texts
 * that point into the package stay valid while it is open.
 *
 * Indexes of definitions are 1-based, as polderix-identify and polderix-inspect count them;
 * positions in candidate lists and explanations are 0-based.
 */
#ifndef POLDERIX_H
#define POLDERIX_H

#include <stddef.h>
#include <stdint.h>

/* The version of this interface. The major version is the shared library's SONAME version;
 * a program built with one major version runs with any library of that major version whose
 * minor version is at least the one it was built with. */
#define POLDERIX_API_VERSION_MAJOR 1
#define POLDERIX_API_VERSION_MINOR 1
#define POLDERIX_API_VERSION (POLDERIX_API_VERSION_MAJOR * 1000 + POLDERIX_API_VERSION_MINOR)

/* Strings are looked for in this many leading bytes of a file unless told otherwise. */
#define POLDERIX_DEFAULT_SCAN_LIMIT 1048576

#if defined(_WIN32) && !defined(POLDERIX_STATIC)
#if defined(POLDERIX_BUILDING_LIBRARY)
#define POLDERIX_API __declspec(dllexport)
#else
#define POLDERIX_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define POLDERIX_API __attribute__((visibility("default")))
#else
#define POLDERIX_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* In C++ the enum has int as its fixed type (the size and passing of the C enum): any int a
 * caller passes (a value of a later version, say) is then a value of the type, and
 * polderix_result_text names it "unknown result". */
#ifdef __cplusplus
#define POLDERIX_RESULT_BASE : int
#else
#define POLDERIX_RESULT_BASE
#endif
typedef enum polderix_result POLDERIX_RESULT_BASE {
  POLDERIX_OK = 0,
  POLDERIX_ERROR_ARGUMENT = 1,        /* a null pointer, or a value out of range */
  POLDERIX_ERROR_FILE = 2,            /* a file that is missing, not regular or unreadable */
  POLDERIX_ERROR_INVALID_PACKAGE = 3, /* the package's bytes are refused by the loader */
  POLDERIX_ERROR_MEMORY = 4,          /* the memory for the result could not be had */
  POLDERIX_ERROR_NOT_FOUND = 5,       /* no definition is named so */
  POLDERIX_ERROR_INTERNAL = 6         /* a fault of the library itself */
} polderix_result;

typedef struct polderix_package polderix_package;
typedef struct polderix_candidates polderix_candidates;
typedef struct polderix_explanation polderix_explanation;

typedef struct polderix_text {
  const char* data; /* NULL when absent; else followed by a zero byte */
  size_t size;
} polderix_text;

/* The version of the library, the one that polderix-identify --version prints ("1.12"). */
POLDERIX_API const char* polderix_version(void);

/* What went wrong in the last call on this thread that did not return POLDERIX_OK, as one
 * line without a line end ("" before any failure). Valid until the next call on this thread. */
POLDERIX_API const char* polderix_last_error(void);

/* For the last POLDERIX_ERROR_INVALID_PACKAGE on this thread: the byte offset of the first
 * fault in the package (the offset that polderix_last_error names); -1 otherwise. */
POLDERIX_API int64_t polderix_last_error_offset(void);

/* A short name of a result ("ok", "invalid argument", ...); never NULL. */
POLDERIX_API const char* polderix_result_text(polderix_result result);

/* --- Packages ----------------------------------------------------------------------------- */

/* Opens the package file at path (read whole, then loaded and indexed). Errors: ARGUMENT,
 * FILE ("PATH: no such file", "PATH: not a regular file", ...), INVALID_PACKAGE
 * ("PATH: invalid package: OFFSET: what was expected there"), MEMORY. */
POLDERIX_API polderix_result polderix_open_file(const char* path, polderix_package** package);

/* The same for a package in memory; the bytes are copied, so the caller may free them at
 * once. data may be NULL only when size is 0 (which the loader refuses as too short). */
POLDERIX_API polderix_result polderix_open_bytes(const void* data, size_t size,
                                                 polderix_package** package);

/* Since 1.1: several package files opened as one package, paths[0] to paths[count - 1] (count
 * at least 1): their definitions are taken in turn and numbered so, those of paths[0] first
 * (definition k of paths[1] is number n + k, n the number of definitions of paths[0]), and
 * the candidates of all of them are ranked together, equal evidence in that order (a
 * definition of an earlier package first among equals). Errors as polderix_open_file, for
 * the first package that fails; ARGUMENT also for a count of 0 or a path that is NULL. */
POLDERIX_API polderix_result polderix_open_files(const char* const* paths, size_t count,
                                                 polderix_package** package);

/* Since 1.1: the packages polderix-identify uses when it is named none, opened as
 * polderix_open_files opens them: those that the environment variable POLDERIX_PACKAGE names
 * (a list separated by ':', on Windows ';'; empty parts passed over), else the user's package
 * ($XDG_DATA_HOME/polderix/veskdefs.vsk, ~/.local/share/polderix/veskdefs.vsk when
 * XDG_DATA_HOME is unset or not an absolute path) together with the system package, each
 * where it exists, the user's first, else the package installed with the library (first
 * ../share/polderix/veskdefs.vsk from the library's own folder, as the programs look beside
 * themselves, then the one of the configured install path). The current directory is never
 * looked at. FILE "no package: ..." when no place holds one. */
POLDERIX_API polderix_result polderix_open_default(polderix_package** package);

/* Closes a package (NULL is ignored). Texts that point into it become invalid. */
POLDERIX_API void polderix_close(polderix_package* package);

/* The number of definitions, empty entries included. */
POLDERIX_API polderix_result polderix_definition_count(const polderix_package* package,
                                                       size_t* count);

typedef struct polderix_definition {
  int32_t index;        /* 1-based */
  int empty;            /* 1 for an empty entry (a definition the packer could not use) */
  polderix_text type;   /* the file type ("" for an empty entry) */
  polderix_text ext;    /* the extension ("" for an empty entry) */
  polderix_text mime;   /* the MIME type; absent when the definition has none */
  polderix_text name;   /* the definition's file name; absent when stripped */
  int has_tag;          /* 1 when the definition has a tag */
  int32_t tag;          /* the tag, 0 when it has none */
  size_t pattern_count; /* its patterns */
  size_t string_count;  /* its strings */
} polderix_definition;

/* Definition index (1 to the count) of the package. */
POLDERIX_API polderix_result polderix_get_definition(const polderix_package* package, int32_t index,
                                                     polderix_definition* definition);

/* The definitions that which names (a decimal 1-based index, a definition file name or a
 * file type, compared byte for byte), in package order: their count in *count, the first
 * min(count, capacity) of them in indexes (which may be NULL when capacity is 0). NOT_FOUND
 * when none is named so. */
POLDERIX_API polderix_result polderix_find_definitions(const polderix_package* package,
                                                       const char* which, int32_t* indexes,
                                                       size_t capacity, size_t* count);

/* --- Identifying ---------------------------------------------------------------------------- */

/* The ranked candidates for a file whose bytes (the whole file, or at least its first
 * max(2048, scan_limit) bytes) are data[0..size). scan_limit bounds where strings are looked
 * for (POLDERIX_DEFAULT_SCAN_LIMIT, or any value from 0); it never bounds patterns. data may
 * be NULL only when size is 0 (an empty file). */
POLDERIX_API polderix_result polderix_identify_buffer(const polderix_package* package,
                                                      const void* data, size_t size,
                                                      int64_t scan_limit,
                                                      polderix_candidates** candidates);

/* The same for the file at path, read no further than the match needs (whatever size the
 * file reports: a file that says 0 but has bytes is read). A symbolic link is followed.
 * Since 1.1 the path's name counts as polderix_identify_file_named says, name being path.
 * Errors as polderix_identify_buffer, and FILE: "PATH: no such file", "PATH: not a regular
 * file" for a directory, pipe, socket or device, which are never waited on,
 * "PATH: dangling symbolic link", "PATH: symbolic link loop", "PATH: cannot be opened:
 * REASON" and "PATH: cannot be read: REASON" with the system's words for REASON. */
POLDERIX_API polderix_result polderix_identify_file(const polderix_package* package,
                                                    const char* path, int64_t scan_limit,
                                                    polderix_candidates** candidates);

/* Since 1.1: polderix_identify_file for the file at path, its name's extension the last
 * resort: when no definition matches by content and the file is not empty, the definitions
 * whose extension (Ext, letters in any case) is one of name's are the candidates, found by name
 * (POLDERIX_BASIS_EXTENSION, evidence 0; those of the longest extension first, of one
 * extension those without a pattern or string first, then in package order). The extensions
 * of a name are what follows each dot of its last part, but a leading one ("a.tar.gz" has
 * "tar.gz" and "gz"). When there are content matches, polderix_candidates_warning says whether
 * the name disagrees. name may be another than path (the name a download had, say); NULL
 * identifies by content alone. */
POLDERIX_API polderix_result polderix_identify_file_named(const polderix_package* package,
                                                          const char* path, const char* name,
                                                          int64_t scan_limit,
                                                          polderix_candidates** candidates);

/* Since 1.1: polderix_identify_buffer for the bytes of a file named name, as
 * polderix_identify_file_named takes the name (NULL: by content alone, as
 * polderix_identify_buffer). */
POLDERIX_API polderix_result polderix_identify_buffer_named(const polderix_package* package,
                                                            const void* data, size_t size,
                                                            const char* name, int64_t scan_limit,
                                                            polderix_candidates** candidates);

/* How a candidate was found (polderix_candidate_basis). */
#define POLDERIX_BASIS_CONTENT 0   /* its patterns and strings match the file's bytes */
#define POLDERIX_BASIS_EXTENSION 1 /* by the name's extension alone: nothing matched by content */

/* Since 1.1: the basis of the candidate at rank; -1 for NULL or a rank out of range. */
POLDERIX_API int polderix_candidate_basis(const polderix_candidates* candidates, size_t rank);

/* Since 1.1: what the name says against the content, when the name has an extension that some
 * definition has and no candidate found by content has: "extension mismatch: .EXT, content:
 * TYPE" (EXT as the name has it, TYPE the best candidate's file type). Absent (data NULL)
 * otherwise, or for NULL. The text belongs to the candidate list. */
POLDERIX_API polderix_text polderix_candidates_warning(const polderix_candidates* candidates);

/* When there is no candidate, what the file is by its bytes alone, as polderix-identify says
 * it: "inode/x-empty" for an empty file, "text/plain" when none of its first 2048 bytes is a
 * control byte other than BEL, BS, HT, LF, VT, FF, CR and ESC, else "application/octet-stream".
 * Absent (data NULL) when there are candidates, or for NULL. The text is the library's own. */
POLDERIX_API polderix_text polderix_candidates_fallback(const polderix_candidates* candidates);

/* The number of candidates (0 for NULL); the best one is at rank 0. */
POLDERIX_API size_t polderix_candidates_count(const polderix_candidates* candidates);

typedef struct polderix_candidate {
  int32_t index;      /* the definition's 1-based place in the package */
  int64_t evidence;   /* the sum of the lengths of its patterns and strings */
  polderix_text type; /* its file type, extension and MIME type (absent when it has none) */
  polderix_text ext;
  polderix_text mime;
} polderix_candidate;

/* The candidate at rank (0 to count - 1). Its texts point into the package. */
POLDERIX_API polderix_result polderix_get_candidate(const polderix_candidates* candidates,
                                                    size_t rank, polderix_candidate* candidate);

/* Frees a candidate list (NULL is ignored). */
POLDERIX_API void polderix_candidates_free(polderix_candidates* candidates);

/* --- Explaining ----------------------------------------------------------------------------- */

/* How definition index (1-based) matches a file's bytes, as for polderix_identify_buffer:
 * what polderix-identify --explain prints. */
POLDERIX_API polderix_result polderix_explain(const polderix_package* package, int32_t index,
                                              const void* data, size_t size, int64_t scan_limit,
                                              polderix_explanation** explanation);

/* The same for the file at path, read as polderix_identify_file reads it (never waiting on a
 * pipe or device) up to what the explanation needs. Errors as polderix_explain, and FILE as
 * polderix_identify_file. */
POLDERIX_API polderix_result polderix_explain_file(const polderix_package* package, int32_t index,
                                                   const char* path, int64_t scan_limit,
                                                   polderix_explanation** explanation);

typedef struct polderix_explanation_summary {
  int32_t index;        /* the definition, 1-based */
  int empty;            /* 1 for an empty entry, never a candidate */
  int candidate;        /* 1 when every pattern and string matches (and there is one) */
  int64_t evidence;     /* its evidence */
  size_t pattern_count; /* the patterns and strings explained, in package order */
  size_t string_count;
} polderix_explanation_summary;

POLDERIX_API polderix_result polderix_explanation_get_summary(
    const polderix_explanation* explanation, polderix_explanation_summary* summary);

typedef struct polderix_pattern_explanation {
  int32_t position;       /* where the pattern stands */
  polderix_text expected; /* the pattern's bytes */
  polderix_text found;    /* the file's bytes there: shorter when the file ends first */
  int matched;
} polderix_pattern_explanation;

/* Pattern number (0 to pattern_count - 1). Its texts belong to the explanation. */
POLDERIX_API polderix_result polderix_explanation_get_pattern(
    const polderix_explanation* explanation, size_t number, polderix_pattern_explanation* pattern);

typedef struct polderix_string_explanation {
  polderix_text text; /* as stored: upper case, zero bytes for apostrophes */
  int64_t offset;     /* 0-based offset of its first occurrence within the scan limit, or -1 */
  int matched;
} polderix_string_explanation;

/* String number (0 to string_count - 1). Its text belongs to the explanation. */
POLDERIX_API polderix_result polderix_explanation_get_string(
    const polderix_explanation* explanation, size_t number, polderix_string_explanation* string);

/* Frees an explanation (NULL is ignored). */
POLDERIX_API void polderix_explanation_free(polderix_explanation* explanation);

#ifdef __cplusplus
}
#endif

#endif /* POLDERIX_H */
