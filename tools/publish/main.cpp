// fzw-publish: builds a content tree from release folders (see --help).
#include <iostream>
#include <string>
#include <vector>

#include "publish_error.h"
#include "publish_options.h"
#include "publisher.h"

int main(int argc, char** argv) {
  using namespace fzw::publish;
  PublishOptions options;
  try {
    // The program's own name in argv[0] is skipped.
    options = parsePublishOptions(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& error) {
    std::cerr << "fzw-publish: " << error.what() << "\n(see fzw-publish --help)\n";
    return 2;
  }
  // Help is answered before a Publisher exists, so it needs no output folder or release.
  if (options.showHelp) {
    std::cout << publishUsage();
    return 0;
  }
  try {
    Publisher(options, std::cout).run();
    return 0;
  } catch (const PublishError& error) {
    // This handler must stand before the one for std::exception, which is a base of PublishError
    // and would otherwise catch it first.
    std::cerr << "fzw-publish: error: " << error.what() << "\n";
  } catch (const std::exception& error) {
    std::cerr << "fzw-publish: unexpected failure: " << error.what() << "\n";
  }
  std::cerr << "fzw-publish: nothing was written to " << options.output.string() << "\n";
  return 1;
}
