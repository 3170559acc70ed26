// quorvantis/export.h: marks the functions and classes the shared library exports.
#pragma once

// A binary that links the library statically and exports none of it defines QV_API empty.
#if !defined(QV_API)
#if defined(_WIN32)
#if defined(QV_BUILDING_LIBRARY)
#define QV_API __declspec(dllexport)
#else
#define QV_API __declspec(dllimport)
#endif
#else
#define QV_API __attribute__((visibility("default")))
#endif
#endif
