// Entry point of the runtime: the app it runs is the payload that the
// packer appended to this executable file.
#include "linux/run.h"

int main() { return kivo::run_app(); }
