// Entry point of the runtime: the app it runs is the payload that the
// packer appended to this executable file.
#include <cstdio>

#include "linux/app.h"
#include "linux/packed.h"

int main() {
  auto documents = kivo::load_packed_documents();
  if (!documents) {
    std::fprintf(stderr, "[Kivo] Fatal error while reading the app payload: %s\n", documents.error().c_str());
    return 1;
  }
  return kivo::App::main(**documents);
}
