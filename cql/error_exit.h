// The error exit of the query engine. Every failed check of a parse or of
// the matching of one game throws CqlFailure with the text the caller shows;
// the engine's entry points (cql/cql_run.h) catch it, so nothing of the
// engine runs between the failing check and the caller, and every object
// made so far stays owned by the run's registry until the cleanup.
#pragma once

#include <string>

namespace cql {

struct CqlFailure {
  std::string message;
};

// Thrown when the caller's interrupt check asks the run to stop.
struct CqlInterrupted {};

// Throws the text as it stands.
[[noreturn]] void cqlThrow(std::string text);
// "CQL error: " followed by the message and the argument, nothing between.
void uassert(bool condition, const char* message, const char* argument = "");
inline void uassert(const void* pointer, const char* message, const char* argument = "") {
  uassert(pointer != nullptr, message, argument);
}
// Internal consistency: "assertion failure".
void cqlAssert(bool condition);
inline void cqlAssert(const void* pointer) { cqlAssert(pointer != nullptr); }
[[noreturn]] void cqlError(const std::string& message);

}  // namespace cql
