#include "cli.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <ostream>
#include <type_traits>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

#include "help_layout.hpp"
#include "help_texts.hpp"
#include "suggestions.hpp"

namespace razavovivodidi::cli {
namespace {

constexpr const char* kName = "razavovivodidi";
constexpr const char* kVersion = "0.1.0";
constexpr const char* kAbout =
    "VorelDeploy — declarative, typed deployment orchestration. No shell steps, ever.";
constexpr const char* kCommandsGroup = "Commands";
constexpr const char* kHelpCommand = "help";

constexpr const char* kPassphraseEnv = "VORELDEPLOY_RULESET_PASSPHRASE";
constexpr const char* kServiceUrlEnv = "VORELDEPLOY_POLICY_SERVICE_URL";
constexpr const char* kServiceScopeEnv = "VORELDEPLOY_POLICY_SERVICE_SCOPE";
constexpr const char* kServiceTokenEnv = "VORELDEPLOY_POLICY_SERVICE_TOKEN";

// Under every help text; a subcommand takes its parent's when it is added.
constexpr const char* kFlagRule =
    "Every flag takes exactly one value: --flag VALUE or --flag=VALUE. --flag= (nothing after '=') is the empty "
    "value; a flag given twice is a usage error.";

// The command-line spelling of each environment type.
constexpr std::array<std::pair<std::string_view, EnvironmentType>, 7> kEnvironmentTypes{{
    {"development", EnvironmentType::Development},
    {"sandbox", EnvironmentType::Sandbox},
    {"staging", EnvironmentType::Staging},
    {"production", EnvironmentType::Production},
    {"recovery", EnvironmentType::Recovery},
    {"compliance-review", EnvironmentType::ComplianceReview},
    {"test-fixture", EnvironmentType::TestFixture},
}};

std::string joined_environment_types(std::string_view separator) {
    std::string text;
    for (const auto& [name, type] : kEnvironmentTypes) {
        if (!text.empty()) text += separator;
        text += name;
    }
    return text;
}

const std::pair<std::string_view, EnvironmentType>* find_environment_type(std::string_view text) {
    const auto* found = std::find_if(kEnvironmentTypes.begin(), kEnvironmentTypes.end(),
                                     [&](const auto& entry) { return entry.first == text; });
    return found == kEnvironmentTypes.end() ? nullptr : found;
}

// "--out-dir" is shown as "<OUT_DIR>".
std::string value_name(std::string_view flag) {
    std::string name(flag.substr(2));
    for (char& c : name) {
        if (c == '-') {
            c = '_';
        } else if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return "<" + name + ">";
}

// "razavovivodidi plan parse" for the `parse` subcommand of `plan`.
std::string command_path(const CLI::App* app) {
    std::string path = app->get_name();
    for (const CLI::App* at = app->get_parent(); at != nullptr; at = at->get_parent()) {
        path = at->get_name() + " " + path;
    }
    return path;
}

bool has_commands(const CLI::App* app) {
    return !app->get_subcommands([](const CLI::App*) { return true; }).empty();
}

// The pieces of "Usage: razavovivodidi plan parse --input <INPUT>", a flag
// and its value name together, with "[OPTIONS]" when the command also takes
// optional flags and "<COMMAND>" for a group.
std::vector<std::string> usage_pieces(const CLI::App* app) {
    std::vector<std::string> pieces{"Usage: " + command_path(app)};
    bool optional_flags = false;
    for (const CLI::Option* option : app->get_options()) {
        if (option == app->get_help_ptr() || option == app->get_version_ptr()) continue;
        if (option->get_required()) {
            pieces.push_back(option->get_name() + " " + value_name(option->get_name()));
        } else {
            optional_flags = true;
        }
    }
    if (optional_flags) pieces.emplace_back("[OPTIONS]");
    if (has_commands(app)) pieces.emplace_back("<COMMAND>");
    if (app->get_prefix_command()) pieces.emplace_back("[COMMAND]...");  // the `help` pseudo-command
    return pieces;
}

// The usage line, broken between its pieces where it can be (a flag stays
// with its value name unless the two alone are too wide); further lines
// start under the program's name.
std::string usage_line(const CLI::App* app, std::size_t width) {
    constexpr std::size_t kIndent = 7;  // "Usage: "
    constexpr char kKeepTogether = '\x01';
    std::string text;
    const auto pieces = usage_pieces(app);
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        std::string piece = pieces[i];
        if (i > 0 && kIndent + layout::columns_of(piece) <= width) {
            std::replace(piece.begin(), piece.end(), ' ', kKeepTogether);
        }
        text += (i > 0 ? " " : "") + piece;
    }
    std::string line = layout::flow(text, width, kIndent);
    std::replace(line.begin(), line.end(), kKeepTogether, ' ');
    return line + "\n";
}

// CLI11's layout with a clap-like usage line and a blank line between the
// about text and the usage, flowed to the width of the terminal. The top
// level ends with the exit statuses and an example.
class HelpFormatter : public CLI::Formatter {
public:
    void width(std::size_t columns) { width_ = std::max(columns, kNarrowest); }

    std::string make_help(const CLI::App* app, std::string name, CLI::AppFormatMode mode) const override {
        if (mode != CLI::AppFormatMode::Normal) return CLI::Formatter::make_help(app, std::move(name), mode);
        std::string out = make_description(app) + make_usage(app, name);

        const auto options = app->get_options([](const CLI::Option* option) { return option->nonpositional(); });
        const auto commands = app->get_subcommands([](const CLI::App* sub) { return !sub->get_name().empty(); });
        std::string descriptions;
        for (const CLI::Option* option : options) descriptions += option->get_description() + " ";
        for (const CLI::App* sub : commands) descriptions += sub->get_description() + " ";
        const layout::RowLayout rows = layout::choose_layout(width_, get_column_width(), descriptions);

        const std::vector<std::string> groups = app->get_groups();
        for (const std::string& group : groups) {
            std::string listed;
            for (const CLI::Option* option : options) {
                if (option->get_group() != group) continue;
                listed += layout::row(make_option_name(option, false) + make_option_opts(option),
                                      make_option_desc(option), rows);
            }
            if (group.empty() || listed.empty()) continue;
            out += "\n" + group + ":\n" + listed;
            if (group != groups.back()) out += "\n";
        }
        std::vector<std::string> command_groups;
        for (const CLI::App* sub : commands) {
            if (std::find(command_groups.begin(), command_groups.end(), sub->get_group()) == command_groups.end()) {
                command_groups.push_back(sub->get_group());
            }
        }
        for (const std::string& group : command_groups) {
            out += "\n" + group + ":\n";
            for (const CLI::App* sub : commands) {
                if (sub->get_group() != group) continue;
                out += layout::row(sub->get_display_name(true), sub->get_description(), rows);
            }
        }
        out += "\n" + make_footer(app);
        if (app->get_parent() == nullptr) out += closing_sections();
        return out;
    }
    std::string make_usage(const CLI::App* app, std::string /*name*/) const override {
        return usage_line(app, width_);
    }
    std::string make_description(const CLI::App* app) const override {
        const std::string about = app->get_description();
        return about.empty() ? std::string{} : layout::flow(about, width_, 0) + "\n\n";
    }
    std::string make_footer(const CLI::App* app) const override {
        const std::string footer = app->get_footer();
        return footer.empty() ? std::string{} : layout::flow(footer, width_, 0) + "\n";
    }
    // CLI11 lists the flags an option needs or excludes in the order of
    // their addresses, which differ from one build of the tree to the next;
    // here they come sorted by name, so a help page reads the same every time.
    std::string make_option_opts(const CLI::Option* option) const override {
        std::string out = CLI::Formatter::make_option_opts(option);
        const std::size_t cut =
            std::min(out.find(" " + get_label("Needs") + ":"), out.find(" " + get_label("Excludes") + ":"));
        if (cut == std::string::npos) return out;
        out.erase(cut);
        const auto list = [&](const std::string& label, const std::set<CLI::Option*>& others) {
            if (others.empty()) return;
            std::vector<std::string> names;
            for (const CLI::Option* other : others) names.push_back(other->get_name());
            std::sort(names.begin(), names.end());
            out += " " + get_label(label) + ":";
            for (const std::string& name : names) out += " " + name;
        };
        list("Needs", option->get_needs());
        list("Excludes", option->get_excludes());
        return out;
    }
    std::string make_option_name(const CLI::Option* option, bool positional) const override {
        std::string name = CLI::Formatter::make_option_name(option, positional);
        if (const auto comma = name.find(','); comma != std::string::npos) name.insert(comma + 1, " ");
        return name;
    }

private:
    // Narrower than this, the names alone would not fit.
    static constexpr std::size_t kNarrowest = 40;

    // "Exit status:" with one row per status, then "Example:".
    std::string closing_sections() const {
        const layout::RowLayout statuses = layout::choose_layout(width_, kExitStatusColumn, "");
        std::string out = "\nExit status:\n";
        for (const auto& [status, meaning] : help::kExitStatuses) out += layout::row(status, meaning, statuses);
        out += "\nExample:\n";
        for (const char* line : help::kExample) out += "  " + layout::flow(line, width_, 6, 2) + "\n";
        return out;
    }
    static constexpr std::size_t kExitStatusColumn = 5;  // "  0  "

    std::size_t width_ = 80;
};

// Accepts exactly the command-line spellings of the environment types.
class EnvironmentTypeValidator : public CLI::Validator {
public:
    EnvironmentTypeValidator() {
        description("{" + joined_environment_types(",") + "}");
        func_ = [](std::string& value) -> std::string {
            if (find_environment_type(value) != nullptr) return {};
            return "invalid value '" + value + "' (possible values: " + joined_environment_types(", ") + ")";
        };
    }
};

// Marks a flag whose value is a path. It accepts every value and, having no
// description, adds nothing to the help text.
class PathValue : public CLI::Validator {
public:
    PathValue() {
        name(kPathValidatorName);
        func_ = [](std::string&) { return std::string{}; };
    }
};

// ------------------------------------------------------------------- flags

// What a field's type makes of its flag: whether it must be given, whether
// its value is a path (completions offer file names for it), and how the
// typed text becomes the field's value. A field of any other type does not
// compile.
template <class Field>
struct FieldKind;
template <>
struct FieldKind<Path> {
    static constexpr bool kRequired = true, kPath = true, kEnvironmentType = false;
    static Path from(const std::string& text) { return Path(text); }
};
template <>
struct FieldKind<std::optional<Path>> {
    static constexpr bool kRequired = false, kPath = true, kEnvironmentType = false;
    static Path from(const std::string& text) { return Path(text); }
};
template <>
struct FieldKind<std::string> {
    static constexpr bool kRequired = true, kPath = false, kEnvironmentType = false;
    static std::string from(const std::string& text) { return text; }
};
template <>
struct FieldKind<std::optional<std::string>> {
    static constexpr bool kRequired = false, kPath = false, kEnvironmentType = false;
    static std::string from(const std::string& text) { return text; }
};
template <>
struct FieldKind<EnvironmentType> {
    static constexpr bool kRequired = true, kPath = false, kEnvironmentType = true;
    // The validator has already refused every other spelling.
    static EnvironmentType from(const std::string& text) { return find_environment_type(text)->second; }
};

// A text of the tables: a literal or one of the help texts, which outlive
// the tree (a std::string built on the spot does not convert, so it cannot
// be left dangling); no text at all is the empty one.
constexpr std::string_view table_text(const char* text) { return text == nullptr ? std::string_view{} : text; }

// One flag of a command, bound to the field of its `…Args` that it fills.
// Every command's flags are listed whenever the tree is built, even for a
// single command, so a flag costs no more than its few words.
template <class Args>
struct Flag {
    std::string_view name;  // "--out-dir"
    std::string_view help;
    std::string_view env;  // the environment variable read when the flag is not given
    bool required = false;
    bool path = false;
    bool environment_type = false;
    std::function<void(Args&, const std::string&)> assign;
    // A required flag this one is given in place of: with this flag the
    // other is no longer required, and the two may not be given together.
    std::string in_place_of{};
    std::string choice{};  // flags of one leaf sharing a choice: exactly one of them is given
    std::vector<std::string> needs{};  // flags that must be given whenever this one is
};

// The flag `name` filling the field `access(args)` returns.
template <class Args, class Access>
Flag<Args> flag_at(const char* name, Access access, const char* help = {}, const char* env = {}) {
    using Kind = FieldKind<std::remove_cvref_t<decltype(access(std::declval<Args&>()))>>;
    return {table_text(name), table_text(help), table_text(env), Kind::kRequired, Kind::kPath, Kind::kEnvironmentType,
            [access](Args& args, const std::string& text) { access(args) = Kind::from(text); }};
}

// The flag `name` filling the member `field`.
template <class Args, class Field>
Flag<Args> flag(const char* name, Field Args::*field, const char* help = {}, const char* env = {}) {
    return flag_at<Args>(name, [field](Args& args) -> Field& { return args.*field; }, help, env);
}

// `replacement` given in place of the required flag `replaced`.
template <class Args>
Flag<Args> in_place_of(Flag<Args> replacement, std::string replaced) {
    replacement.in_place_of = std::move(replaced);
    return replacement;
}

// `f`, given only together with each of `others`: without one of them it is
// "--f requires --other", a usage error.
template <class Args>
Flag<Args> needing(Flag<Args> f, std::vector<std::string> others) {
    f.needs = std::move(others);
    return f;
}

template <class Args>
using Flags = std::vector<Flag<Args>>;

template <class Args>
Flags<Args> operator+(Flags<Args> head, const Flags<Args>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// Flags of which exactly one must be given: both is "--a excludes --b",
// neither "--a or --b is required", each a usage error.
template <class Args>
Flags<Args> exactly_one_of(Flags<Args> flags) {
    for (auto& f : flags) f.choice = flags.front().name;
    return flags;
}

// `--seed HEX` or `--seed-file PATH`, exactly one, into the fields `seed`
// and `seed_file`.
template <class Args>
Flags<Args> seed_flags(const char* seed_help = "") {
    return exactly_one_of(Flags<Args>{
        flag("--seed", &Args::seed, seed_help),
        flag("--seed-file", &Args::seed_file, help::kSeedFile),
    });
}

// The ruleset-source flags of any command whose Args has a `source`
// (policy_service::RulesetSourceOptions), in their command-line order.
template <class Args>
Flags<Args> ruleset_source_flags(const RulesetSourceHelp& help) {
    return {
        flag_at<Args>("--policy-ruleset", [](Args& a) -> auto& { return a.source.policy_ruleset; },
                      help.policy_ruleset),
        flag_at<Args>("--trust-store", [](Args& a) -> auto& { return a.source.trust_store; }, help.trust_store),
        flag_at<Args>("--policy-service-url", [](Args& a) -> auto& { return a.source.service_url; },
                      help.service_url, kServiceUrlEnv),
        flag_at<Args>("--policy-service-scope", [](Args& a) -> auto& { return a.source.service_scope; },
                      help.service_scope, kServiceScopeEnv),
        flag_at<Args>("--policy-service-token", [](Args& a) -> auto& { return a.source.service_token; },
                      help.service_token, kServiceTokenEnv),
        flag_at<Args>("--allow-insecure-http", [](Args& a) -> auto& { return a.source.allow_insecure_http; },
                      help.allow_insecure_http),
    };
}

// ------------------------------------------------------------------ leaves

// A leaf command in the tree: its flags' raw values as the parser fills
// them in, and how they become the command's Args.
class Leaf {
public:
    explicit Leaf(CLI::App* app) : app_(app) {}
    virtual ~Leaf() = default;
    Leaf(const Leaf&) = delete;
    Leaf& operator=(const Leaf&) = delete;
    const CLI::App* app() const { return app_; }
    virtual Command build() const = 0;
    // The usage error of a choice none of whose flags was given.
    virtual std::optional<std::string> missing_choice() const = 0;

protected:
    CLI::App* app_;
};

template <class Args>
class LeafOf : public Leaf {
public:
    LeafOf(CLI::App* app, Flags<Args> flags) : Leaf(app), flags_(std::move(flags)), values_(flags_.size()) {
        for (std::size_t i = 0; i < flags_.size(); ++i) {
            const Flag<Args>& f = flags_[i];
            Value& value = values_[i];
            value.option = app_->add_option(std::string(f.name), value.text, std::string(f.help))
                               ->type_name(value_name(f.name));
            if (!f.env.empty()) value.option->envname(std::string(f.env));
            if (f.required) value.option->required();
            if (f.path) value.option->check(PathValue());
            if (f.environment_type) value.option->check(EnvironmentTypeValidator());
        }
        for (std::size_t i = 0; i < flags_.size(); ++i) {
            for (std::size_t j = i + 1; j < flags_.size(); ++j) {
                if (!flags_[i].choice.empty() && flags_[i].choice == flags_[j].choice) {
                    values_[i].option->excludes(values_[j].option);
                }
            }
            for (const std::string& other : flags_[i].needs) values_[i].option->needs(app_->get_option(other));
            if (flags_[i].in_place_of.empty()) continue;
            CLI::Option* replaced = app_->get_option(flags_[i].in_place_of);
            values_[i].option->excludes(replaced);
            // Option callbacks run before the parser checks required flags.
            values_[i].option->each([&text = values_[i].text, replaced](const std::string& given) {
                text = given;
                replaced->required(false);
            });
        }
    }
    std::optional<std::string> missing_choice() const override {
        for (std::size_t i = 0; i < flags_.size(); ++i) {
            if (flags_[i].choice.empty() || flags_[i].choice != flags_[i].name) continue;
            std::string names;
            bool given = false;
            for (std::size_t j = 0; j < flags_.size(); ++j) {
                if (flags_[j].choice != flags_[i].choice) continue;
                given = given || values_[j].option->count() > 0;
                names += (names.empty() ? "" : " or ") + std::string(flags_[j].name);
            }
            if (!given) return names + " is required";
        }
        return std::nullopt;
    }
    Command build() const override {
        Args args{};
        for (std::size_t i = 0; i < flags_.size(); ++i) {
            if (values_[i].option->count() > 0) flags_[i].assign(args, values_[i].text);
        }
        return args;
    }

private:
    struct Value {
        CLI::Option* option = nullptr;
        std::string text;
    };
    Flags<Args> flags_;
    std::vector<Value> values_;  // sized once: the parser writes into them
};

// The program's own level of the tree. CLI11 gives every program a help flag
// of its own wording, which the tree replaces; built for one command line,
// the tree has no use for help at all.
class Root : public CLI::App {
public:
    Root() : CLI::App(kAbout, kName, nullptr) {}
};

// The command tree, and for each leaf how its flags become a Command. Built
// whole, or for one command line: then only the command it names is built
// (its group and the leaf with its flags), and only when nothing else on the
// line could depend on the rest of the tree — every argument after the
// command's name is one of its flags, with its value. Anything else (help,
// a mistyped or missing command, a stray word) needs the whole tree, and
// `only_one_leaf()` is then false.
class CommandTree {
public:
    CommandTree() : CommandTree(nullptr) {}
    explicit CommandTree(const std::vector<std::string>& args) : CommandTree(&args) {}
    bool only_one_leaf() const { return only_ != nullptr && leaves_.size() == 1; }
    Root app;
    std::shared_ptr<HelpFormatter> formatter = std::make_shared<HelpFormatter>();
    const Leaf* find_leaf(const CLI::App* sub) const {
        for (const auto& leaf : leaves_) {
            if (leaf->app() == sub) return leaf.get();
        }
        return nullptr;
    }
    bool is_help_command(const CLI::App* sub) const {
        return std::find(help_commands_.begin(), help_commands_.end(), sub) != help_commands_.end();
    }

private:
    explicit CommandTree(const std::vector<std::string>* only);

    // Whether `name` is to be built below `parent`: always for the whole
    // tree; for one command line, when it is the word the line has there.
    bool wanted(const CLI::App* parent, std::string_view name) const {
        if (only_ == nullptr) return true;
        if (parent == nullptr) return false;
        const std::size_t at = parent == &app ? 1 : 2;
        return at < only_->size() && (*only_)[at] == name;
    }
    // Whether every argument from `first` on is one of `flags` (`--name=value`,
    // or `--name` and the value after it).
    template <class Args>
    bool only_flags_from(std::size_t first, const Flags<Args>& flags) const {
        for (std::size_t i = first; i < only_->size(); ++i) {
            const std::string& arg = (*only_)[i];
            const std::size_t equals = arg.find('=');
            const std::string_view name = std::string_view(arg).substr(0, equals);
            const bool known = std::any_of(flags.begin(), flags.end(), [&](const auto& f) { return f.name == name; });
            if (!known) return false;
            if (equals == std::string::npos && ++i == only_->size()) return false;  // its value is missing
        }
        return true;
    }

    CLI::App* group(const char* name, const char* about) {
        if (!wanted(&app, name)) return nullptr;
        CLI::App* sub = app.add_subcommand(name, about);
        sub->require_subcommand(0, 1);
        sub->group(kCommandsGroup);
        groups_.push_back(sub);
        return sub;
    }
    template <class Args>
    void leaf(CLI::App* parent, const char* name, const char* about, Flags<Args> flags = {},
              const std::string& footer = {}) {
        if (!wanted(parent, name)) return;
        if (only_ != nullptr && !only_flags_from(parent == &app ? 2 : 3, flags)) return;
        CLI::App* sub = parent->add_subcommand(name, about);
        sub->group(kCommandsGroup);
        if (!footer.empty()) sub->footer(footer);
        leaves_.push_back(std::make_unique<LeafOf<Args>>(sub, std::move(flags)));
    }
    // `help [COMMAND]...` at the end of a level's command list.
    void add_help_command(CLI::App* parent) {
        CLI::App* sub = parent->add_subcommand(
            kHelpCommand, "Print this message or the help of the given subcommand(s)");
        sub->group(kCommandsGroup);
        sub->prefix_command();  // the command names after it are kept, not parsed
        help_commands_.push_back(sub);
    }

    std::vector<std::unique_ptr<Leaf>> leaves_;
    std::vector<CLI::App*> groups_;
    std::vector<const CLI::App*> help_commands_;
    const std::vector<std::string>* only_;  // the command line to build for; the whole tree when null
};

// ------------------------------------------------------------ the commands

CommandTree::CommandTree(const std::vector<std::string>* only) : only_(only) {
    // Subcommands copy the formatter and the help flag from their parent when
    // they are added, so both are set first. A line that names one command
    // and only its flags never asks for help or the version.
    if (only_ == nullptr) {
        app.formatter(formatter);
        app.set_help_flag("-h,--help", "Print help");
        app.set_version_flag("-V,--version", std::string(kName) + " " + kVersion, "Print version");
        app.footer(kFlagRule);
    }
    app.require_subcommand(0, 1);

    leaf<KeygenArgs>(&app, "keygen", help::kKeygen,
                     {flag("--seed-file", &KeygenArgs::seed_file, help::kKeygenSeedFile)});
    leaf<DemoFixturesArgs>(&app, "demo-fixtures", help::kDemoFixtures,
                           {flag("--out-dir", &DemoFixturesArgs::out_dir)});

    CLI::App* manifest = group("manifest", "Sign / verify release manifests");
    leaf<ManifestSignArgs>(manifest, "sign", help::kManifestSign,
                           Flags<ManifestSignArgs>{
                               flag("--input", &ManifestSignArgs::input),
                           } + seed_flags<ManifestSignArgs>(help::kManifestSeed) +
                               Flags<ManifestSignArgs>{flag("--out", &ManifestSignArgs::out)});
    leaf<ManifestVerifyArgs>(manifest, "verify", help::kManifestVerify,
                             {
                                 flag("--input", &ManifestVerifyArgs::input),
                                 flag("--pubkey", &ManifestVerifyArgs::pubkey, help::kPubkey),
                             });

    CLI::App* plan = group("plan", "Validate and simulate deployment plans");
    leaf<PlanParseArgs>(plan, "parse", help::kPlanParse, {flag("--input", &PlanParseArgs::input)});
    leaf<SimulateArgs>(plan, "simulate", help::kPlanSimulate,
                       Flags<SimulateArgs>{
                           flag("--input", &SimulateArgs::input),
                           flag("--manifest", &SimulateArgs::manifest),
                           flag("--pubkey", &SimulateArgs::pubkey),
                           flag("--policy-input", &SimulateArgs::policy_input, help::kPolicyInput),
                       } + ruleset_source_flags<SimulateArgs>(help::kSimulateSource) +
                           Flags<SimulateArgs>{
                               flag("--approval", &SimulateArgs::approval),
                               flag("--out", &SimulateArgs::out),
                               needing(flag("--attest-seed-file", &SimulateArgs::attest_seed_file, help::kAttestSeedFile), {"--out"}),
                           });

    CLI::App* run = group("run", help::kRunGroup);
    leaf<RunStartArgs>(run, "start", help::kRunStart,
                       Flags<RunStartArgs>{flag("--plan", &RunStartArgs::plan)} +
                           seed_flags<RunStartArgs>(help::kRunSeed) +
                           Flags<RunStartArgs>{
                           flag("--target", &RunStartArgs::target, help::kRunTarget),
                           flag("--root-dir", &RunStartArgs::root_dir, help::kRunRootDir),
                           flag("--artifacts", &RunStartArgs::artifacts, help::kRunArtifacts),
                           flag("--out", &RunStartArgs::out),
                           in_place_of(flag("--hosts", &RunStartArgs::hosts, help::kHosts), "--root-dir"),
                           needing(flag("--attestation-trust-store", &RunStartArgs::attestation_trust_store, help::kAttestationTrustStore), {"--manifest"}),
                           needing(flag("--manifest", &RunStartArgs::manifest, help::kRunManifest), {"--attestation-trust-store"}),
                       });
    leaf<RunVerifyArgs>(run, "verify", help::kRunVerify,
                        Flags<RunVerifyArgs>{flag("--input", &RunVerifyArgs::input)} +
                            exactly_one_of(Flags<RunVerifyArgs>{
                                flag("--pubkey", &RunVerifyArgs::pubkey, help::kRunVerifyPubkey),
                                flag("--pubkey-file", &RunVerifyArgs::pubkey_file, help::kPubkeyFile),
                            }));

    CLI::App* rollback = group("rollback", "Plan, approve and execute rollbacks");
    leaf<RollbackPlanArgs>(rollback, "plan", help::kRollbackPlan,
                           {
                               flag("--from", &RollbackPlanArgs::from),
                               flag("--to", &RollbackPlanArgs::to),
                               flag("--environment-id", &RollbackPlanArgs::environment_id),
                               flag("--environment-type", &RollbackPlanArgs::environment_type),
                               flag("--reason", &RollbackPlanArgs::reason),
                               flag("--created-by", &RollbackPlanArgs::created_by),
                               flag("--out", &RollbackPlanArgs::out),
                           });
    leaf<RollbackApproveArgs>(rollback, "approve", help::kRollbackApprove,
                              Flags<RollbackApproveArgs>{
                                  flag("--input", &RollbackApproveArgs::input),
                                  flag("--policy-input", &RollbackApproveArgs::policy_input),
                              } + ruleset_source_flags<RollbackApproveArgs>(help::kApproveSource) +
                                  Flags<RollbackApproveArgs>{
                                      flag("--approval", &RollbackApproveArgs::approval),
                                      flag("--out", &RollbackApproveArgs::out),
                                      needing(flag("--attest-seed-file", &RollbackApproveArgs::attest_seed_file, help::kApproveAttestSeedFile), {"--manifest", "--pubkey"}),
                                      needing(flag("--manifest", &RollbackApproveArgs::manifest, help::kApproveManifest), {"--attest-seed-file"}),
                                      needing(flag("--pubkey", &RollbackApproveArgs::pubkey, help::kApprovePubkey), {"--attest-seed-file"}),
                                  });
    leaf<RollbackExecuteArgs>(rollback, "execute", help::kRollbackExecute,
                              Flags<RollbackExecuteArgs>{
                                  flag("--input", &RollbackExecuteArgs::input),
                                  flag("--to", &RollbackExecuteArgs::to),
                                  flag("--created-by", &RollbackExecuteArgs::created_by),
                              } + seed_flags<RollbackExecuteArgs>() +
                                  Flags<RollbackExecuteArgs>{
                                  flag("--target", &RollbackExecuteArgs::target),
                                  flag("--root-dir", &RollbackExecuteArgs::root_dir),
                                  flag("--artifacts", &RollbackExecuteArgs::artifacts),
                                  flag("--out-plan", &RollbackExecuteArgs::out_plan),
                                  flag("--out-run", &RollbackExecuteArgs::out_run),
                                  flag("--out-rollback", &RollbackExecuteArgs::out_rollback),
                                  in_place_of(flag("--hosts", &RollbackExecuteArgs::hosts, help::kHosts),
                                              "--root-dir"),
                                  flag("--attestation-trust-store", &RollbackExecuteArgs::attestation_trust_store, help::kRollbackAttestationTrustStore),
                              });

    CLI::App* drift = group("drift", "Compare desired and observed safe metadata for drift");
    leaf<DriftCheckArgs>(drift, "check", "Compare desired vs. observed safe metadata (arrays of `DriftFact`)",
                         {
                             flag("--desired", &DriftCheckArgs::desired),
                             flag("--observed", &DriftCheckArgs::observed),
                             flag("--environment-id", &DriftCheckArgs::environment_id),
                             flag("--target-id", &DriftCheckArgs::target_id),
                             in_place_of(flag("--hosts", &DriftCheckArgs::hosts, help::kDriftHosts), "--observed"),
                         });

    CLI::App* target = group("target", "Operate directly on a deployment target through its real adapter");
    leaf<TargetVerifyArtifactArgs>(target, "verify-artifact", help::kTargetVerifyArtifact,
                                   {
                                       flag("--root-dir", &TargetVerifyArtifactArgs::root_dir),
                                       flag("--artifacts", &TargetVerifyArtifactArgs::artifacts),
                                       flag("--artifact-id", &TargetVerifyArtifactArgs::artifact_id),
                                       in_place_of(flag("--hosts", &TargetVerifyArtifactArgs::hosts,
                                                        help::kVerifyHosts),
                                                   "--root-dir"),
                                   });

    CLI::App* ruleset = group("ruleset", help::kRulesetGroup);
    leaf<RulesetKeygenArgs>(ruleset, "keygen", help::kRulesetKeygen,
                            {
                                flag("--out", &RulesetKeygenArgs::out),
                                flag("--passphrase", &RulesetKeygenArgs::passphrase, {}, kPassphraseEnv),
                            },
                            std::string(kFlagRule) + help::kRulesetKeygenFooter);
    leaf<RulesetSignArgs>(ruleset, "sign", help::kRulesetSign,
                          {
                              flag("--input", &RulesetSignArgs::input),
                              flag("--signing-key", &RulesetSignArgs::signing_key),
                              flag("--passphrase", &RulesetSignArgs::passphrase, {}, kPassphraseEnv),
                              flag("--out", &RulesetSignArgs::out),
                          });

    CLI::App* trust = group("trust", help::kTrustGroup);
    leaf<TrustAddArgs>(trust, "add", help::kTrustAdd,
                       {
                           flag("--store", &TrustAddArgs::store),
                           flag("--name", &TrustAddArgs::name),
                           flag("--pubkey", &TrustAddArgs::pubkey, help::kPubkey),
                       });
    leaf<TrustListArgs>(trust, "list", "List the currently trusted ruleset-signing keys",
                        {flag("--store", &TrustListArgs::store)});

    leaf<DoctorArgs>(&app, "doctor", help::kDoctor);

    // Each level's `help` comes last in its command list. (A line that
    // names one command and only its flags never reaches a `help`.)
    if (only_ != nullptr) return;
    for (CLI::App* level : groups_) add_help_command(level);
    add_help_command(&app);
}

// The innermost command the parser got to.
const CLI::App* selected_command(const CLI::App& app) {
    const CLI::App* at = &app;
    while (!at->get_subcommands().empty()) at = at->get_subcommands().front();
    return at;
}

int usage_error(const CLI::App* at, const std::string& message, std::size_t width, std::ostream& err) {
    err << "error: " << message << "\n\n" << usage_line(at, width) << "\nFor more information, try '--help'.\n";
    return 2;
}

// "; did you mean `plan parse`?" for a mistyped command at `at`, or
// "; did you mean `--input`?" for a mistyped flag; nothing when no valid
// name is near enough.
std::string did_you_mean(const CLI::App* at, const std::string& typed) {
    std::vector<std::string> names;
    std::string word = typed;
    if (typed.starts_with("-")) {
        word = typed.substr(0, typed.find('='));
        for (const CLI::Option* option : at->get_options()) {
            for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
        }
    } else {
        for (const CLI::App* sub : at->get_subcommands([](const CLI::App*) { return true; })) {
            names.push_back(sub->get_name());
        }
    }
    const auto nearest = nearest_name(word, names);
    if (!nearest) return {};
    std::string shown = *nearest;
    if (!typed.starts_with("-")) {
        for (const CLI::App* level = at; level->get_parent() != nullptr; level = level->get_parent()) {
            shown = level->get_name() + " " + shown;
        }
    }
    return "; did you mean `" + shown + "`?";
}

// "--passphrase is required (or set VORELDEPLOY_RULESET_PASSPHRASE)" when
// the missing flag falls back to an environment variable.
std::string naming_the_variable(const CLI::App* at, const std::string& message) {
    for (const CLI::Option* option : at->get_options()) {
        if (!option->get_envname().empty() && message == option->get_name() + " is required") {
            return message + " (or set " + option->get_envname() + ")";
        }
    }
    return message;
}

std::string help_text(const CLI::App* app) {
    const CLI::App* parent = app->get_parent();
    return app->get_formatter()->make_help(app, parent == nullptr ? std::string{} : command_path(parent),
                                           CLI::AppFormatMode::Normal);
}

// `help [COMMAND]...`: the help of the named command, looked up from the
// level the pseudo-command was given at.
int print_named_help(const CLI::App* help_command, std::size_t width, std::ostream& out, std::ostream& err) {
    const CLI::App* at = help_command->get_parent();
    for (const std::string& name : help_command->remaining()) {
        const auto found = at->get_subcommands([&](const CLI::App* sub) { return sub->get_name() == name; });
        if (found.empty()) {
            return usage_error(at, "unrecognized subcommand '" + name + "'" + did_you_mean(at, name), width, err);
        }
        at = found.front();
    }
    out << help_text(at);
    return 0;
}

// CLI11 checks required flags before it looks at arguments it could not
// place, and lists those in reverse; the first unexpected argument is the
// more useful report, and a word where a command belongs is named as such.
std::string usage_message(const CLI::App* at, const CLI::ParseError& error) {
    const auto extras = at->remaining();
    if (extras.empty()) return naming_the_variable(at, error.what());
    if (has_commands(at) && at->get_subcommands().empty() && !extras.front().starts_with("-")) {
        return "unrecognized subcommand '" + extras.front() + "'" + did_you_mean(at, extras.front());
    }
    // A flag the command does not have is named without its value: the
    // value may be a secret handed to the wrong command (`--seed=...`).
    std::string shown = extras.front();
    if (shown.starts_with("--")) shown.resize(std::min(shown.size(), shown.find('=')));
    return "unexpected argument '" + shown + "'" + did_you_mean(at, shown);
}

// Every flag takes one value, but CLI11 takes the next argument as that value
// even when it is another flag (`--approval --out x`). A detached value that
// starts with '-' means the flag's own value is missing; `--flag=-x` is
// still possible.
std::optional<std::string> flag_without_value(int argc, const char* const* argv) {
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") break;
        if (!arg.starts_with("--") || arg.find('=') != std::string_view::npos) continue;
        if (arg == "--help" || arg == "--version") continue;
        const std::string_view next = argv[i + 1];
        if (next.size() > 1 && next.starts_with("-")) {
            return "a value is required for '" + std::string(arg) + "' but none was supplied";
        }
        ++i;  // skip the value
    }
    return std::nullopt;
}

// CLI11 reads `--flag=` (nothing after the equals sign) as a flag whose
// value is still to come, and takes the next argument for it: `--name=
// --store=x` would name a signer "--store=x". Here `--flag=` is the empty
// value, so it is handed on as `--flag` followed by an empty argument, which
// the parser takes as the value and nothing else. Arguments after `--` are
// left alone.
std::vector<std::string> detach_empty_values(int argc, const char* const* argv) {
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc) + 1);
    bool options_ended = false;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") options_ended = true;
        const bool empty_value = !options_ended && i > 0 && arg.size() > 3 && arg.starts_with("--") &&
                                 arg.find('=') == arg.size() - 1;
        if (empty_value) {
            args.emplace_back(arg.substr(0, arg.size() - 1));
            args.emplace_back();
        } else {
            args.emplace_back(arg);
        }
    }
    return args;
}

// Parses `args` with `tree`; prints help, version and usage errors itself.
std::variant<Cli, int> parse_with(CommandTree& tree, const std::vector<std::string>& args, std::ostream& out,
                                  std::ostream& err, std::size_t columns) {
    std::vector<const char*> argv;
    argv.reserve(args.size());
    for (const std::string& arg : args) argv.push_back(arg.c_str());
    const int argc = static_cast<int>(argv.size());

    tree.formatter->width(columns);
    try {
        tree.app.parse(argc, argv.data());
    } catch (const CLI::CallForHelp&) {
        out << tree.app.help();
        return 0;
    } catch (const CLI::CallForVersion& version) {
        out << version.what() << '\n';
        return 0;
    } catch (const CLI::ParseError& error) {
        const CLI::App* at = selected_command(tree.app);
        const auto missing_value = flag_without_value(argc, argv.data());
        return usage_error(at, missing_value ? *missing_value : usage_message(at, error), columns, err);
    }

    const CLI::App* selected = selected_command(tree.app);
    if (const auto missing_value = flag_without_value(argc, argv.data())) {
        return usage_error(selected, *missing_value, columns, err);
    }
    if (tree.is_help_command(selected)) return print_named_help(selected, columns, out, err);
    const Leaf* leaf = tree.find_leaf(selected);
    if (leaf == nullptr) {
        // A group (or the program itself) without a command: its help, as an error.
        err << help_text(selected);
        return 2;
    }
    if (const auto missing = leaf->missing_choice()) return usage_error(selected, *missing, columns, err);
    return Cli{leaf->build()};
}

}  // namespace

std::variant<Cli, int> parse_command_line(int argc, const char* const* argv, std::ostream& out, std::ostream& err,
                                          std::size_t columns) {
    const std::vector<std::string> args = detach_empty_values(argc, argv);
    // Building the whole tree costs more than everything else a short command
    // does, so a line naming one command and giving only its flags is parsed
    // with that command alone. What it accepts, the whole tree accepts the
    // same way; anything it does not accept (a usage error, or whatever else
    // it would print) is left to the whole tree, which says it exactly.
    {
        CommandTree one(args);
        if (one.only_one_leaf()) {
            std::ostream nowhere(nullptr);
            auto parsed = parse_with(one, args, nowhere, nowhere, columns);
            if (std::holds_alternative<Cli>(parsed)) return parsed;
        }
    }
    CommandTree tree;
    return parse_with(tree, args, out, err, columns);
}

void with_command_tree(const std::function<void(CLI::App&)>& use) {
    CommandTree tree;
    use(tree.app);
}

}  // namespace razavovivodidi::cli
