// The QuickFIX side of the acceptor benchmark, compiled apart: its headers
// predate C++17.
#pragma once

#include <string>

// A TestRequest in tag=value text.
std::string quickfix_request();
// Parses one TestRequest and builds the Heartbeat that answers it.
std::string quickfix_answer(const std::string& request);
