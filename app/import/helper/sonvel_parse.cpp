// sonvel-parse: reads one file from outside (a document preview or a media
// decode) under limits, so that the app never parses such files itself.
// Usage and answer frames: import/isolated.hpp.
#include "import/isolated.hpp"

int main(int argc, char** argv) { return import::isolated::serve(argc, argv); }
