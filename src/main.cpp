// Entry point: everything the app is made of is embedded; main only wires
// the embedded documents to the application shell.
#include "linux/run.h"

int main() { return kivo::run_app(kivo::embedded::documents()); }
