/*
 * Throws CqlFailure with the text of a failed check; a check whose condition holds returns without
 * building any text.
 */
#include "cql/error_exit.h"

namespace cql {

void cqlThrow(std::string text) { throw CqlFailure{std::move(text)}; }

void uassert(bool condition, const char* message, const char* argument) {
  if (condition) return;
  std::string text = "CQL error: ";
  // Appending a null char pointer is undefined, so a null part becomes a placeholder.
  text += message != nullptr ? message : "missing uassert argument1";
  text += argument != nullptr ? argument : "missing uassert argument2";
  cqlThrow(std::move(text));
}

void cqlAssert(bool condition) {
  if (!condition) cqlThrow("assertion failure");
}

void cqlError(const std::string& message) { cqlThrow("CQL error: " + message); }

}  // namespace cql
