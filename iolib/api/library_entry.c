/* The shared library is the static core linked whole; this file gives it a source of its own. */
