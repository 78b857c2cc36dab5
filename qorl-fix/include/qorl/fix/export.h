// What libqorl-fix exports: the library is built with hidden symbols, and only
// what is marked QORL_FIX_API is part of its interface.
#pragma once

#define QORL_FIX_API __attribute__((visibility("default")))
