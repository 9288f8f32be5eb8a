// Entry point: everything the app is made of is embedded; main only wires
// the embedded documents to the application shell.
#include "linux/app.h"
#include "linux/embedded.h"

int main() { return kivo::App::main(kivo::embedded::documents()); }
