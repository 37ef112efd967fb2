// libFuzzer target over the name file reader: every input is written as a
// name file (".kn4") and read. A name file that reads must give a name base
// that serves every id of every type, finds each of its names under its own
// id, and writes a name file that reads back with the same names and ids.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_support.h"
#include "storage/name_base.h"

namespace {

void checkNames(NameBase& names) {
  for (std::uint32_t t = 0; t < kNameTypes; ++t) {
    for (std::uint32_t id = 0; id < names.count[t]; ++id) {
      const NameNode* node = names.GetNode(t, id);
      fuzz::check(node != nullptr && node->id == id, "every id below the count has its name");
      fuzz::check(std::strlen(node->name) <= kMaxNameLength, "names fit their length byte");
      std::uint32_t found = 0;
      fuzz::check(names.FindExact(t, node->name, &found) == OK && found == id,
                  "a name is found under its own id");
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  const std::string base = fuzz::scratchDir() + "/names";
  fuzz::writeFile(base + kNameFileSuffix, data, size);

  NameBase names;
  names.fileName = base;
  const ErrorCode read = names.ReadFile(kNameFileSuffix);
  if (read != OK) {
    for (std::uint32_t t = 0; t < kNameTypes; ++t)
      fuzz::check(names.count[t] == 0 && names.GetNode(t, 0) == nullptr,
                  "a failed read keeps no names");
    return 0;
  }
  checkNames(names);

  // Written out and read back: the same names under the same ids.
  names.fileName = base + "-copy";
  fuzz::check(names.WriteFile() == OK, "a name base read from a file writes");
  NameBase copy;
  copy.fileName = base + "-copy";
  fuzz::check(copy.ReadFile(kNameFileSuffix) == OK, "a written name file reads back");
  for (std::uint32_t t = 0; t < kNameTypes; ++t) {
    fuzz::check(copy.count[t] == names.count[t], "the copy has as many names");
    for (std::uint32_t id = 0; id < names.count[t]; ++id) {
      fuzz::check(std::strcmp(copy.GetName(t, id), names.GetName(t, id)) == 0,
                  "the copy has the same names");
      fuzz::check(copy.GetNode(t, id)->frequency == names.GetNode(t, id)->frequency,
                  "the copy has the same frequencies");
    }
  }
  return 0;
}
