#pragma once

/// Marks a class or function of the library's public interface. The shared library is built with
/// hidden visibility, so only what carries this mark (and the templates and inline code of the public
/// headers) is exported; Boost, OpenSSL and expat stay inside.
/// `QVSDK_NO_EXPORT` keeps a private part of an exported class (the implementation structure a source
/// file defines) inside the shared library.
#if defined(_WIN32)
#define QVSDK_EXPORT
#define QVSDK_NO_EXPORT
#else
#define QVSDK_EXPORT __attribute__((visibility("default")))
#define QVSDK_NO_EXPORT __attribute__((visibility("hidden")))
#endif
