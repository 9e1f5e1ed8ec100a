// razavovivodidi-docgen: writes the manual page and the bash, zsh and fish
// completion scripts of razavovivodidi from its command tree, at build time.
//
//   razavovivodidi-docgen OUTPUT-DIR
//
// writes OUTPUT-DIR/razavovivodidi.1, razavovivodidi.bash, _razavovivodidi
// and razavovivodidi.fish.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "cli.hpp"
#include "command_model.hpp"
#include "completions.hpp"
#include "man_page.hpp"

namespace {

bool write_file(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) std::cerr << "razavovivodidi-docgen: cannot write " << path.string() << "\n";
    return static_cast<bool>(out);
}

// What `--version` prints, taken from the parser itself.
std::string version_line() {
    const char* const argv[] = {"razavovivodidi", "--version"};
    std::ostringstream out, err;
    (void)razavovivodidi::cli::parse_command_line(2, argv, out, err);
    std::string line = out.str();
    while (!line.empty() && line.back() == '\n') line.pop_back();
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: razavovivodidi-docgen OUTPUT-DIR\n";
        return 2;
    }
    const std::filesystem::path dir = argv[1];
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);

    docgen::Command root;
    razavovivodidi::cli::with_command_tree([&](CLI::App& app) { root = docgen::read_command_tree(app); });
    const std::string name = root.name;
    const bool ok = write_file(dir / (name + ".1"), docgen::man_page(root, version_line())) &&
                    write_file(dir / (name + ".bash"), docgen::bash_completion(root)) &&
                    write_file(dir / ("_" + name), docgen::zsh_completion(root)) &&
                    write_file(dir / (name + ".fish"), docgen::fish_completion(root));
    return ok ? 0 : 1;
}
