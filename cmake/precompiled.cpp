// The targets of this file only build precompiled headers, each with the flags its users have in
// common (cmake/TandrelModule.cmake, tandrel_precompiled_headers).
