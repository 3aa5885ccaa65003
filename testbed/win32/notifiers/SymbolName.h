#pragma once
// The notifier plugins export their functions under decorated names,
// "_TN_shownotify@8" and "_AC_shownotifyuin@20", exactly as the names are
// written; a .def file lists them. The linker reads a .def name as a C symbol,
// to which i686 adds its leading underscore, so each function is given, by an
// assembler label, the symbol that its .def name stands for.

#if defined(__i386__)
#define ZK_C_SYMBOL(name) "_" name
#else
#define ZK_C_SYMBOL(name) name
#endif
