// The version the binary carries, generated from version.cpp.in with the
// project's version (the top CMakeLists.txt, the one place it is set).
#pragma once

extern const char tarvelDemoVersion[];        // "0.1.0.15"
extern const char tarvelDemoProductVersion[]; // "0.1.0"
