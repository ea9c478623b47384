/* Configuration of libdivsufsort 2.0.1 for a C99 compiler (mingw-w64 gcc). */
#ifndef _CONFIG_H
#define _CONFIG_H 1

#define PROJECT_VERSION_FULL "2.0.1"
#define HAVE_INTTYPES_H 1
#define HAVE_STDDEF_H 1
#define HAVE_STDINT_H 1
#define HAVE_STDLIB_H 1
#define HAVE_STRING_H 1
#define HAVE_MEMORY_H 1
#define HAVE_SYS_TYPES_H 1
#define HAVE_IO_H 1
#define HAVE_FCNTL_H 1
#define HAVE__SETMODE 1
#define HAVE__FILENO 1
#define HAVE__O_BINARY 1
#define INLINE inline

#endif /* _CONFIG_H */
