// Reads an Exec= value back the way a desktop environment does: first the
// string escapes of the desktop-entry format, then the Exec key's quoting.
// Returns the arguments, or nothing when the value is malformed.
#pragma once

#include <optional>
#include <string>
#include <vector>

inline std::optional<std::vector<std::string>> ExecArguments(const std::string& value) {
  std::string unescaped;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\') {
      unescaped += value[i];
      continue;
    }
    if (++i == value.size()) return std::nullopt;
    switch (value[i]) {
      case 's':
        unescaped += ' ';
        break;
      case 'n':
        unescaped += '\n';
        break;
      case 't':
        unescaped += '\t';
        break;
      case 'r':
        unescaped += '\r';
        break;
      case '\\':
        unescaped += '\\';
        break;
      default:
        return std::nullopt;
    }
  }
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < unescaped.size()) {
    if (unescaped[i] == ' ') {
      ++i;
      continue;
    }
    std::string arg;
    if (unescaped[i] == '"') {
      for (++i;; ++i) {
        if (i >= unescaped.size()) return std::nullopt;  // unterminated
        const char c = unescaped[i];
        if (c == '"') break;
        if (c == '\\') {
          if (++i >= unescaped.size()) return std::nullopt;
          const char e = unescaped[i];
          if (e != '"' && e != '`' && e != '$' && e != '\\') return std::nullopt;
          arg += e;
        } else if (c == '%') {
          if (++i >= unescaped.size() || unescaped[i] != '%') return std::nullopt;  // a field code
          arg += '%';
        } else if (c == '`' || c == '$') {
          return std::nullopt;  // reserved characters must be escaped inside quotes
        } else {
          arg += c;
        }
      }
      ++i;
    } else {
      while (i < unescaped.size() && unescaped[i] != ' ') {
        const char c = unescaped[i];
        if (c == '"' || c == '\\' || c == '`' || c == '$' || c == '\'') return std::nullopt;
        if (c == '%') {
          if (++i >= unescaped.size() || unescaped[i] != '%') return std::nullopt;
        }
        arg += unescaped[i++];
      }
    }
    args.push_back(arg);
  }
  return args;
}
