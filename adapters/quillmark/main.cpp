// quillmark: turns the issues of earlier pipeline stages into GitHub pull-request comments.
#include "adapters/quillmark/entry.h"
#include "apiclient/apiclient.h"

int main(int argc, char** argv) {
  quillmark::programMain(argc, argv, kit::apiclient::New, quillmark::Timings{});
}
