/*
 * Builds the program's whole command tree with CLI11 and turns one command line into either a
 * Command to run or an exit status. parse_command_line first rewrites each `--flag=` argument into
 * the flag followed by an empty argument. It then builds a fresh CommandTree, parses, and maps
 * CLI11's help, version and parse exceptions to printed text plus status 0 or 2. Each leaf
 * subcommand owns a LeafFlags whose map nodes the parser writes values into. After a parse, the
 * innermost selected command is either treated as a `help` pseudo-command, reported as a bare
 * group, or handed to its leaf's build function to make the Command. HelpFormatter and usage_line
 * shape every help and error text, and the root's formatter and help flag must be set before any
 * subcommand is added so that each subcommand inherits them.
 */
#include "cli.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>

namespace razavovivodidi::cli {
namespace {

// The root app's name, so also the first word of every command_path result and of the printed
// version string.
constexpr const char* kName = "razavovivodidi";
constexpr const char* kVersion = "0.1.0";
constexpr const char* kAbout =
    "VorelDeploy — declarative, typed deployment orchestration. No shell steps, ever.";
// Every subcommand, including each `help` pseudo-command, is put in this one group so that help
// lists them all under one heading.
constexpr const char* kCommandsGroup = "Commands";
// Each level gets its own pseudo-command with this name; is_help_command tells them apart from
// real commands by pointer, never by name.
constexpr const char* kHelpCommand = "help";

// Environment variables CLI11 reads a flag's value from when the flag is not on the command line;
// they are attached only where a flag is registered with one.
constexpr const char* kPassphraseEnv = "VORELDEPLOY_RULESET_PASSPHRASE";
constexpr const char* kServiceUrlEnv = "VORELDEPLOY_POLICY_SERVICE_URL";
constexpr const char* kServiceScopeEnv = "VORELDEPLOY_POLICY_SERVICE_SCOPE";
constexpr const char* kServiceTokenEnv = "VORELDEPLOY_POLICY_SERVICE_TOKEN";

// Shared by the `--pubkey` flags of `manifest verify` and `trust add`; `plan simulate` registers
// its `--pubkey` without help text.
constexpr const char* kPubkeyHelp = "64-character hex Ed25519 public key";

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

// Joins the names in table order, with the separator only between names and never before the
// first; with "," the result starts "development,sandbox,staging" and ends with "test-fixture".
std::string joined_environment_types(std::string_view separator) {
    std::string text;
    for (const auto& [name, type] : kEnvironmentTypes) {
        if (!text.empty()) text += separator;
        text += name;
    }
    return text;
}

// A case-sensitive exact match over the seven entries; the returned pointer points into the
// constexpr table, which has static storage, so it stays valid for the whole program, and an
// unknown spelling gives nullptr.
const std::pair<std::string_view, EnvironmentType>* find_environment_type(std::string_view text) {
    const auto* found = std::find_if(kEnvironmentTypes.begin(), kEnvironmentTypes.end(),
                                     [&](const auto& entry) { return entry.first == text; });
    return found == kEnvironmentTypes.end() ? nullptr : found;
}

// "--out-dir" is shown as "<OUT_DIR>".
std::string value_name(std::string_view flag) {
    // substr(2) drops the leading "--", so every flag passed here must be a long flag;
    // "--policy-ruleset" becomes "<POLICY_RULESET>".
    std::string name(flag.substr(2));
    for (char& c : name) {
        if (c == '-') {
            c = '_';
        } else if (c >= 'a' && c <= 'z') {
            // Only ASCII lower-case letters are raised; digits and any other characters pass
            // through unchanged.
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return "<" + name + ">";
}

// "razavovivodidi plan parse" for the `parse` subcommand of `plan`.
std::string command_path(const CLI::App* app) {
    // Each step prepends the next parent's name, so the loop ends with the root's name first and
    // the command's own name last.
    std::string path = app->get_name();
    for (const CLI::App* at = app->get_parent(); at != nullptr; at = at->get_parent()) {
        path = at->get_name() + " " + path;
    }
    return path;
}

bool has_commands(const CLI::App* app) {
    // The predicate form of get_subcommands returns every registered subcommand, parsed or not;
    // leaves have none, while each group has its leaves and its `help` pseudo-command.
    return !app->get_subcommands([](const CLI::App*) { return true; }).empty();
}

// "Usage: razavovivodidi plan parse --input <INPUT>", with "[OPTIONS]" when
// the command also takes optional flags and "<COMMAND>" for a group.
std::string usage_line(const CLI::App* app) {
    // Used both at the top of help and in usage errors, so the same command always shows the same
    // line.
    std::string usage = "Usage: " + command_path(app);
    bool optional_flags = false;
    for (const CLI::Option* option : app->get_options()) {
        // The help and version flags are skipped so that they alone never make a command show
        // "[OPTIONS]".
        if (option == app->get_help_ptr() || option == app->get_version_ptr()) continue;
        if (option->get_required()) {
            // Required flags are written out in the order they were registered, each with its
            // value name, e.g. " --input <INPUT>".
            usage += " " + option->get_name() + " " + value_name(option->get_name());
        } else {
            // Optional flags only set a marker, so "[OPTIONS]" appears once however many there
            // are.
            optional_flags = true;
        }
    }
    if (optional_flags) usage += " [OPTIONS]";
    // A level with subcommands gets " <COMMAND>"; a leaf never does, since has_commands finds none
    // under it.
    if (has_commands(app)) usage += " <COMMAND>";
    // Only the `help` pseudo-commands are made prefix commands, so only they show " [COMMAND]...".
    if (app->get_prefix_command()) usage += " [COMMAND]...";  // the `help` pseudo-command
    return usage + "\n";
}

// CLI11's layout with a clap-like usage line and a blank line between the
// about text and the usage.
class HelpFormatter : public CLI::Formatter {
public:
    // The name CLI11 passes is ignored; usage_line works out the full command path from the app's
    // parents instead.
    std::string make_usage(const CLI::App* app, std::string /*name*/) const override { return usage_line(app); }
    std::string make_description(const CLI::App* app) const override {
        const std::string about = app->get_description();
        // An empty description yields nothing at all, so the help then starts directly with the
        // usage line instead of two blank lines.
        return about.empty() ? std::string{} : about + "\n\n";
    }
    std::string make_option_name(const CLI::Option* option, bool positional) const override {
        std::string name = CLI::Formatter::make_option_name(option, positional);
        // CLI11 joins a flag's names with a comma, as in "-h,--help"; one space after the first
        // comma gives "-h, --help", and any later comma is left as it is.
        if (const auto comma = name.find(','); comma != std::string::npos) name.insert(comma + 1, " ");
        return name;
    }
    // CLI11 pads the name column even when a flag has no help text.
    std::string make_option(const CLI::Option* option, bool positional) const override {
        // The base text may span several lines; each line loses its trailing spaces while the
        // newlines between lines are kept.
        std::string line = CLI::Formatter::make_option(option, positional);
        std::string trimmed;
        std::size_t start = 0;
        while (start < line.size()) {
            // The last line may have no newline after it; it is then taken up to the end of the
            // string.
            std::size_t end = line.find('\n', start);
            if (end == std::string::npos) end = line.size();
            std::string_view part(line.data() + start, end - start);
            while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
            trimmed.append(part);
            // A newline is put back only where the original had one, so text without a final
            // newline does not gain one, and text with one keeps it.
            if (end < line.size()) trimmed.push_back('\n');
            // Moves past the newline; when end equals the size, start goes beyond the string and
            // the loop ends.
            start = end + 1;
        }
        return trimmed;
    }
};

// Accepts exactly the command-line spellings of the environment types.
class EnvironmentTypeValidator : public CLI::Validator {
public:
    // The description is shown in help as the set of allowed values, e.g.
    // "{development,sandbox,...}".
    EnvironmentTypeValidator() {
        description("{" + joined_environment_types(",") + "}");
        // A CLI11 check returns an empty string to accept a value and a message to refuse it; the
        // message lists every allowed spelling separated by ", ".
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
        // The validator's name is the only thing that sets a path flag apart; the function accepts
        // any value and leaves it unchanged.
        name(kPathValidatorName);
        func_ = [](std::string&) { return std::string{}; };
    }
};

// The raw values of one leaf's flags as the parser fills them in.
class LeafFlags {
public:
    // Copying is deleted because each CLI11 option is bound by reference to a string inside
    // flags_; a copy would leave the parser writing into the original's map.
    explicit LeafFlags(CLI::App* app) : app_(app) {}
    LeafFlags(const LeafFlags&) = delete;
    LeafFlags& operator=(const LeafFlags&) = delete;

    // With a non-empty env, the named variable can supply the value when the flag itself is
    // absent.
    void required(const std::string& flag, const std::string& help = {}, const std::string& env = {}) {
        add(flag, help, env)->required();
    }
    void optional(const std::string& flag, const std::string& help = {}, const std::string& env = {}) {
        add(flag, help, env);
    }
    // A flag whose value names a file or directory: tagged so that the tools
    // generating shell completion offer file names for it.
    void required_path(const std::string& flag, const std::string& help = {}) {
        // Marks the flag as required and tags it with PathValue, which accepts any value.
        add(flag, help, {})->required()->check(PathValue());
    }
    void optional_path(const std::string& flag, const std::string& help = {}) {
        add(flag, help, {})->check(PathValue());
    }
    void required_environment_type(const std::string& flag) {
        // The validator refuses any spelling outside the table, which environment_type depends on.
        add(flag, {}, {})->required()->check(EnvironmentTypeValidator());
    }
    // The closing lines of this command's help.
    void footer(const std::string& text) { app_->footer(text); }

    // at() throws std::out_of_range for a flag never registered on this leaf; an optional flag
    // that was not given reads as the empty string.
    std::string text(const std::string& flag) const { return flags_.at(flag).value; }
    Path path(const std::string& flag) const { return Path(text(flag)); }
    // count() tells an absent flag from one given with an empty value (`--flag=`), which text()
    // cannot, since both read as "".
    std::optional<std::string> text_if_given(const std::string& flag) const {
        const Flag& f = flags_.at(flag);
        if (f.option->count() == 0) return std::nullopt;
        return f.value;
    }
    std::optional<Path> path_if_given(const std::string& flag) const {
        auto value = text_if_given(flag);
        if (!value) return std::nullopt;
        return Path(*value);
    }
    // Meant only for flags registered through required_environment_type; on any other flag an
    // unknown spelling would give a null pointer here.
    EnvironmentType environment_type(const std::string& flag) const {
        // The validator has already refused every other spelling.
        return find_environment_type(text(flag))->second;
    }

private:
    // One registered flag: the CLI11 option, used for its count, and the string the parser fills
    // in.
    struct Flag {
        CLI::Option* option = nullptr;
        std::string value;
    };

    CLI::Option* add(const std::string& flag, const std::string& help, const std::string& env) {
        // operator[] creates the map node before add_option binds to f.value, so the option points
        // at the node's own string, which keeps its address.
        Flag& f = flags_[flag];
        // The type name is the same "<FLAG_NAME>" placeholder that usage_line prints for required
        // flags.
        f.option = app_->add_option(flag, f.value, help)->type_name(value_name(flag));
        if (!env.empty()) f.option->envname(env);
        return f.option;
    }

    CLI::App* app_;
    std::map<std::string, Flag> flags_;  // nodes stay put: the parser writes into them
};

// One leaf command: its subcommand, the flags registered on it, and the function that turns the
// parsed flags into a Command. LeafFlags cannot be copied, so each Leaf is kept behind a
// unique_ptr.
struct Leaf {
    Leaf(CLI::App* app, std::function<Command(const LeafFlags&)> build)
        : app(app), flags(app), build(std::move(build)) {}
    CLI::App* app;
    LeafFlags flags;
    std::function<Command(const LeafFlags&)> build;
};

// The whole command tree, and for each leaf how its flags become a Command.
class CommandTree {
public:
    CommandTree();
    // The root app, built from the about text and the program name; every group and leaf hangs
    // beneath it.
    CLI::App app{kAbout, kName};
    // A linear search by pointer; groups, the root and the `help` pseudo-commands have no Leaf and
    // give nullptr.
    const Leaf* find_leaf(const CLI::App* sub) const {
        for (const auto& leaf : leaves_) {
            if (leaf->app == sub) return leaf.get();
        }
        return nullptr;
    }
    bool is_help_command(const CLI::App* sub) const {
        return std::find(help_commands_.begin(), help_commands_.end(), sub) != help_commands_.end();
    }

private:
    // require_subcommand(0, 1) lets a group be named alone, which parse_command_line then reports
    // with the group's help; a second command word at the same level is not taken as a command.
    CLI::App* group(const std::string& name, const std::string& about) {
        CLI::App* sub = app.add_subcommand(name, about);
        sub->require_subcommand(0, 1);
        sub->group(kCommandsGroup);
        return sub;
    }
    // Returns the leaf's flags so that the caller can register flags after the subcommand exists;
    // the reference stays valid as leaves_ grows because each Leaf is heap-allocated.
    LeafFlags& leaf(CLI::App* parent, const std::string& name, const std::string& about,
                    std::function<Command(const LeafFlags&)> build) {
        CLI::App* sub = parent->add_subcommand(name, about);
        sub->group(kCommandsGroup);
        leaves_.push_back(std::make_unique<Leaf>(sub, std::move(build)));
        return leaves_.back()->flags;
    }
    // `help [COMMAND]...` at the end of a level's command list.
    void add_help_command(CLI::App* parent) {
        // Each level's pseudo-command is a separate subcommand; its parent is where
        // print_named_help starts the lookup.
        CLI::App* sub = parent->add_subcommand(
            kHelpCommand, "Print this message or the help of the given subcommand(s)");
        sub->group(kCommandsGroup);
        sub->prefix_command();  // the command names after it are kept, not parsed
        help_commands_.push_back(sub);
    }

    std::vector<std::unique_ptr<Leaf>> leaves_;
    std::vector<const CLI::App*> help_commands_;
};

// Builds the whole tree in one pass; each call to leaf or group adds a subcommand to CLI11 at
// once, so the order here is the order in which help lists the commands.
CommandTree::CommandTree() {
    // Subcommands copy the formatter and the help flag from their parent when
    // they are added, so both are set first.
    app.formatter(std::make_shared<HelpFormatter>());
    app.set_help_flag("-h,--help", "Print help");
    app.set_version_flag("-V,--version", std::string(kName) + " " + kVersion, "Print version");
    // The root also takes at most one command; with none, parsing succeeds and the root's help is
    // printed as an error.
    app.require_subcommand(0, 1);
    app.footer(kFlagRule);

    // keygen registers no flags, so its build function ignores them and always makes the same
    // Command.
    leaf(&app, "keygen",
         "Generate a fresh Ed25519 signing keypair. Test/demo use only — a real deployment key lives in "
         "VorelCore key management, never printed to a terminal",
         [](const LeafFlags&) -> Command { return Keygen{}; });

    // The flag is registered through the LeafFlags reference that leaf returns, chained onto the
    // call.
    leaf(&app, "demo-fixtures",
         "Write a self-consistent set of example manifests, plans, artifacts, a target, and policy "
         "decisions/approvals to a directory, so the rest of the CLI can be exercised against real files",
         [](const LeafFlags& f) -> Command { return DemoFixtures{f.path("--out-dir")}; })
        .required_path("--out-dir");

    CLI::App* manifest = group("manifest", "Sign / verify release manifests");
    {
        auto& sign = leaf(manifest, "sign", "Wrap a `ReleaseManifest` JSON document in a signed envelope",
                          [](const LeafFlags& f) -> Command {
                              // Build functions run only after a parse succeeds, so every required
                              // flag read here has been given a value.
                              return Manifest{ManifestSign{f.path("--input"), f.text("--seed"), f.path("--out")}};
                          });
        sign.required_path("--input");
        sign.required("--seed", "64-character hex Ed25519 seed. Generate one with `razavovivodidi keygen`");
        sign.required_path("--out");

        auto& verify = leaf(manifest, "verify",
                            "Verify a signed manifest envelope: signature, format version, expiry, and that the "
                            "manifest itself is published",
                            [](const LeafFlags& f) -> Command {
                                // The public key is passed on as text; only the help text says
                                // what form it takes.
                                return Manifest{ManifestVerify{f.path("--input"), f.text("--pubkey")}};
                            });
        verify.required_path("--input");
        verify.required("--pubkey", kPubkeyHelp);
        add_help_command(manifest);
    }

    CLI::App* plan = group("plan", "Validate and simulate deployment plans");
    {
        leaf(plan, "parse",
             "Parse a plan document and print it back. The refusal demonstration: a step naming a disallowed "
             "operation fails here, before any other command ever sees it",
             [](const LeafFlags& f) -> Command { return Plan{PlanParse{f.path("--input")}}; })
            .required_path("--input");

        auto& simulate = leaf(
            plan, "simulate",
            "Verify the manifest, validate the plan's steps, and evaluate the promotion gate. Writes the plan back "
            "with `status: approved` only if the gate clears",
            [](const LeafFlags& f) -> Command {
                // Required flags are read with path or text; optional ones with the *_if_given
                // forms, so an absent flag stays distinct from one given with an empty value.
                return Plan{PlanSimulate{SimulateArgs{
                    .input = f.path("--input"),
                    .manifest = f.path("--manifest"),
                    .pubkey = f.text("--pubkey"),
                    .policy_input = f.path("--policy-input"),
                    .policy_ruleset = f.path_if_given("--policy-ruleset"),
                    .trust_store = f.path_if_given("--trust-store"),
                    .policy_service_url = f.text_if_given("--policy-service-url"),
                    .policy_service_scope = f.text_if_given("--policy-service-scope"),
                    .policy_service_token = f.text_if_given("--policy-service-token"),
                    .approval = f.path_if_given("--approval"),
                    .out = f.path_if_given("--out"),
                }}};
            });
        simulate.required_path("--input");
        simulate.required_path("--manifest");
        // No help text here; HelpFormatter's make_option strips the padding CLI11 leaves for it.
        simulate.required("--pubkey");
        simulate.required_path(
            "--policy-input",
            "Caller-supplied request fields (tenant/workspace/resource/actor/facts/context) — deliberately NOT the "
            "whole `PolicyInput`. `action` is filled in from `voreldeploy_contracts::promote_deployment_action()`, "
            "never read from this file");
        simulate.optional_path(
            "--policy-ruleset",
            "A **signed** `vorelcore_policy::SignedPolicyRuleset` envelope — verified against `--trust-store` "
            "(signature, expiry, then structure) and evaluated for real via `vorelcore_policy::evaluate`. An "
            "unsigned or untrusted-signed file is refused. The air-gapped/offline fallback: required unless "
            "`--policy-service-url` is given");
        simulate.optional_path("--trust-store",
                               "The trust store of ruleset-signing public keys `--policy-ruleset` must verify against. "
                               "See `razavovivodidi trust add`. Required whenever `--policy-ruleset` is given");
        // The URL, scope and token can each come from its environment variable; the rules among
        // these flags, given in the help, are not checked by the parser.
        simulate.optional(
            "--policy-service-url",
            "Fetch trust keys + ruleset from a running VorelPolicy service instead of "
            "`--policy-ruleset`/`--trust-store` — e.g. `http://127.0.0.1:8090`. Takes priority when given. The "
            "bundle is still verified LOCALLY against the fetched trust keys (`vorelpolicy_bundle::verify_bundle`) "
            "before it is trusted for anything — see `policy_service`. Requires `--policy-service-scope` and "
            "`--policy-service-token`",
            kServiceUrlEnv);
        simulate.optional("--policy-service-scope",
                          "The scope this deployment's ruleset is assigned under on the VorelPolicy service "
                          "(`GET /v1/scopes/:scope/ruleset`)",
                          kServiceScopeEnv);
        simulate.optional(
            "--policy-service-token",
            "A capability bearer token minted out of band for this deployment (never minted by this CLI) — a "
            "`service:<name>`-subject token scoped to read VorelPolicy's trust keys and assigned ruleset, nothing "
            "more. Never logged",
            kServiceTokenEnv);
        // Like `--out`, an optional path read with path_if_given.
        simulate.optional_path("--approval");
        simulate.optional_path("--out");
        add_help_command(plan);
    }

    CLI::App* run = group(
        "run",
        "Start deployment runs against an approved plan, executed for real against a `local_filesystem` target");
    {
        auto& start = leaf(
            run, "start",
            "Start and drive an approved plan to completion against a real `local_filesystem` target. Refuses "
            "anything not `approved`. Every `ApplyArtifact` step is genuinely materialised, digest-verified, and "
            "activated by `LocalFilesystemAdapter` — a step whose payload does not match its declared digest reports "
            "`Failed`, and the run ends `Failed`, not `Succeeded`",
            [](const LeafFlags& f) -> Command {
                // Every flag of `run start` is required except `--out`.
                return Run{RunStart{
                    .plan = f.path("--plan"),
                    .seed = f.text("--seed"),
                    .target = f.path("--target"),
                    .root_dir = f.path("--root-dir"),
                    .artifacts = f.path("--artifacts"),
                    .out = f.path_if_given("--out"),
                }};
            });
        start.required_path("--plan");
        start.required("--seed", "64-character hex Ed25519 seed used to sign this run's audit chain");
        start.required_path("--target", "A `DeployTarget` JSON document; must have `target_type: local_filesystem`");
        start.required_path("--root-dir", "The real directory `LocalFilesystemAdapter` materialises artifacts into");
        start.required_path("--artifacts",
                       "An artifact bundle (see `razavovivodidi demo-fixtures` output) mapping artifact ids to their "
                       "`ReleaseArtifact` metadata and payload bytes");
        start.optional_path("--out");
        add_help_command(run);
    }

    CLI::App* rollback = group("rollback", "Plan, approve and execute rollbacks");
    {
        // The leaf is spelled `plan` on the command line; the local variable has another name
        // since `plan` already holds the plan group.
        auto& draft = leaf(rollback, "plan",
                           "Build a draft rollback plan between two manifests the release has declared compatible",
                           [](const LeafFlags& f) -> Command {
                               // environment_type turns the validated spelling into the enum
                               // through the same table the validator checks.
                               return Rollback{RollbackPlan{
                                   .from = f.path("--from"),
                                   .to = f.path("--to"),
                                   .environment_id = f.text("--environment-id"),
                                   .environment_type = f.environment_type("--environment-type"),
                                   .reason = f.text("--reason"),
                                   .created_by = f.text("--created-by"),
                                   .out = f.path("--out"),
                               }};
                           });
        draft.required_path("--from");
        draft.required_path("--to");
        draft.required("--environment-id");
        // Registered with the validator so that an unknown spelling fails at parse time, before
        // build reads the value.
        draft.required_environment_type("--environment-type");
        draft.required("--reason");
        draft.required("--created-by");
        draft.required_path("--out");

        // Unlike `plan simulate`, this leaf requires `--out`, so it is read with path rather than
        // path_if_given.
        auto& approve = leaf(rollback, "approve",
                             "Evaluate the same promotion gate a forward deployment uses, against this rollback",
                             [](const LeafFlags& f) -> Command {
                                 return Rollback{RollbackApprove{
                                     .input = f.path("--input"),
                                     .policy_input = f.path("--policy-input"),
                                     .policy_ruleset = f.path_if_given("--policy-ruleset"),
                                     .trust_store = f.path_if_given("--trust-store"),
                                     .policy_service_url = f.text_if_given("--policy-service-url"),
                                     .policy_service_scope = f.text_if_given("--policy-service-scope"),
                                     .policy_service_token = f.text_if_given("--policy-service-token"),
                                     .approval = f.path_if_given("--approval"),
                                     .out = f.path("--out"),
                                 }};
                             });
        approve.required_path("--input");
        approve.required_path("--policy-input");
        approve.optional_path(
            "--policy-ruleset",
            "A **signed** ruleset envelope, verified against `--trust-store` and evaluated against "
            "`voreldeploy_contracts::promote_rollback_action()` — a different fixed action than forward-deployment "
            "promotion, so an operator can author different rules for each. The air-gapped/offline fallback: "
            "required unless `--policy-service-url` is given");
        approve.optional_path("--trust-store");
        approve.optional("--policy-service-url",
                         "Fetch trust keys + ruleset from a running VorelPolicy service instead of "
                         "`--policy-ruleset`/`--trust-store` — see `PlanCommand::Simulate`'s identical flag for the "
                         "full explanation",
                         kServiceUrlEnv);
        // Same environment variables as for `plan simulate`, but registered without help text.
        approve.optional("--policy-service-scope", {}, kServiceScopeEnv);
        approve.optional("--policy-service-token", {}, kServiceTokenEnv);
        approve.optional_path("--approval");
        approve.required_path("--out");

        auto& execute = leaf(
            rollback, "execute",
            "Execute an approved rollback: builds the derived deployment plan and runs it for real against a "
            "`local_filesystem` target — the same run engine and the same adapter a forward deployment uses "
            "(rollback is not a second path)",
            [](const LeafFlags& f) -> Command {
                // Three outputs are optional and read with path_if_given; every other flag here is
                // required.
                return Rollback{RollbackExecute{
                    .input = f.path("--input"),
                    .to = f.path("--to"),
                    .created_by = f.text("--created-by"),
                    .seed = f.text("--seed"),
                    .target = f.path("--target"),
                    .root_dir = f.path("--root-dir"),
                    .artifacts = f.path("--artifacts"),
                    .out_plan = f.path_if_given("--out-plan"),
                    .out_run = f.path_if_given("--out-run"),
                    .out_rollback = f.path_if_given("--out-rollback"),
                }};
            });
        // `--seed` carries no help text on this leaf, unlike on `run start`.
        execute.required_path("--input");
        execute.required_path("--to");
        execute.required("--created-by");
        execute.required("--seed");
        execute.required_path("--target");
        execute.required_path("--root-dir");
        execute.required_path("--artifacts");
        execute.optional_path("--out-plan");
        execute.optional_path("--out-run");
        execute.optional_path("--out-rollback");
        add_help_command(rollback);
    }

    CLI::App* drift = group("drift", "Compare desired and observed safe metadata for drift");
    {
        auto& check = leaf(drift, "check", "Compare desired vs. observed safe metadata (arrays of `DriftFact`)",
                           [](const LeafFlags& f) -> Command {
                               // Both environment and target ids are plain text; only the two fact
                               // files are tagged as paths.
                               return Drift{DriftCheck{
                                   .desired = f.path("--desired"),
                                   .observed = f.path("--observed"),
                                   .environment_id = f.text("--environment-id"),
                                   .target_id = f.text("--target-id"),
                               }};
                           });
        check.required_path("--desired");
        check.required_path("--observed");
        check.required("--environment-id");
        check.required("--target-id");
        add_help_command(drift);
    }

    CLI::App* target = group("target", "Operate directly on a deployment target through its real adapter");
    {
        auto& verify = leaf(
            target, "verify-artifact",
            "Independently re-verify one artifact's on-disk digest against its declared hash, without deploying "
            "anything. Exists to demonstrate (and let an operator use) `TargetAdapter::verify` on its own — the "
            "check that catches corruption or tampering discovered *after* a legitimate write, not just a bad write "
            "at deploy time",
            [](const LeafFlags& f) -> Command {
                // `--artifact-id` is plain text, while the root directory and bundle are path
                // flags.
                return Target{TargetVerifyArtifact{
                    .root_dir = f.path("--root-dir"),
                    .artifacts = f.path("--artifacts"),
                    .artifact_id = f.text("--artifact-id"),
                }};
            });
        verify.required_path("--root-dir");
        verify.required_path("--artifacts");
        verify.required("--artifact-id");
        add_help_command(target);
    }

    CLI::App* ruleset = group(
        "ruleset",
        "Generate and use the Ed25519 key that provenances every `--policy-ruleset` file `plan simulate` / "
        "`rollback approve` will accept. The private key is sealed at rest under a passphrase and never printed — "
        "see `keystore`");
    {
        auto& keygen = leaf(
            ruleset, "keygen",
            "Generate a fresh Ed25519 ruleset-signing keypair. The private key is sealed (Argon2id passphrase KDF -> "
            "HKDF subkey -> `EncryptedEnvelope`, matching VorelCompliance's key-at-rest pattern) and written to "
            "`--out`; it is never printed. Only the public key is printed, so it can be `trust add`ed wherever this "
            "key's rulesets must be accepted",
            [](const LeafFlags& f) -> Command {
                // The passphrase is read as plain text, whether it came from the flag or from the
                // environment.
                return Ruleset{RulesetKeygen{.out = f.path("--out"), .passphrase = f.text("--passphrase")}};
            });
        keygen.required_path("--out");
        // The passphrase may come from kPassphraseEnv instead of the command line.
        keygen.required("--passphrase", {}, kPassphraseEnv);
        // footer replaces the text inherited from the root, so kFlagRule is written out again
        // ahead of the added note.
        keygen.footer(std::string(kFlagRule) +
                      "\n\nNothing already at --out is replaced: an existing file may hold the only copy of a "
                      "signing key, so the command refuses and asks for it to be moved away first.");

        auto& sign = leaf(
            ruleset, "sign",
            "Structurally validate, then sign, a plain `PolicyRuleset` document into the `SignedPolicyRuleset` "
            "envelope `--policy-ruleset` now requires. Refuses to sign a ruleset that would not itself pass "
            "`PolicyRuleset::validate` — a signature over a malformed document is not useful and only produces false "
            "confidence",
            [](const LeafFlags& f) -> Command {
                return Ruleset{RulesetSign{
                    .input = f.path("--input"),
                    .signing_key = f.path("--signing-key"),
                    .passphrase = f.text("--passphrase"),
                    .out = f.path("--out"),
                }};
            });
        sign.required_path("--input");
        sign.required_path("--signing-key");
        // Same environment fallback as for `ruleset keygen`.
        sign.required("--passphrase", {}, kPassphraseEnv);
        sign.required_path("--out");
        add_help_command(ruleset);
    }

    CLI::App* trust = group(
        "trust",
        "Manage the trust store of ruleset-signing public keys (BUILD-DOCTRINE.md rule 7): established deliberately "
        "by an operator who obtained a signer's public key out of band, never derived from a ruleset the store is "
        "later asked to verify");
    {
        auto& add = leaf(trust, "add",
                         "Add a trusted ruleset-signing public key, obtained out of band. Creates the trust store "
                         "file if it does not exist yet — this command IS the deliberate establishment step; nothing "
                         "else in this binary ever adds an entry",
                         [](const LeafFlags& f) -> Command {
                             // `--name` and `--pubkey` are taken as given; the parser checks only
                             // that they are present.
                             return Trust{TrustAdd{
                                 .store = f.path("--store"),
                                 .name = f.text("--name"),
                                 .pubkey = f.text("--pubkey"),
                             }};
                         });
        add.required_path("--store");
        add.required("--name");
        add.required("--pubkey", kPubkeyHelp);

        // A single-flag leaf, registered by chaining like `plan parse`.
        leaf(trust, "list", "List the currently trusted ruleset-signing keys",
             [](const LeafFlags& f) -> Command { return Trust{TrustList{f.path("--store")}}; })
            .required_path("--store");
        add_help_command(trust);
    }

    // Like keygen, this leaf takes no flags.
    leaf(&app, "doctor",
         "Run a complete offline scenario (happy path + every refusal, including the real local filesystem "
         "adapter) and report pass/fail",
         [](const LeafFlags&) -> Command { return Doctor{}; });

    // Added after every other root command so that it comes last in the root's command list.
    add_help_command(&app);
}

// The innermost command the parser got to.
const CLI::App* selected_command(const CLI::App& app) {
    // The no-argument get_subcommands returns only the commands that were parsed; each level
    // accepts at most one, so front() follows the single chain down to where parsing stopped.
    const CLI::App* at = &app;
    while (!at->get_subcommands().empty()) at = at->get_subcommands().front();
    return at;
}

// Prints the message, a blank line, then the usage of the command reached; 2 is the exit status
// for every usage error in this file.
int usage_error(const CLI::App* at, const std::string& message, std::ostream& err) {
    err << "error: " << message << "\n\n" << usage_line(at) << "\nFor more information, try '--help'.\n";
    return 2;
}

// The parent's path is passed as the name; HelpFormatter's make_usage ignores it anyway, and the
// root gets an empty string.
std::string help_text(const CLI::App* app) {
    const CLI::App* parent = app->get_parent();
    return app->get_formatter()->make_help(app, parent == nullptr ? std::string{} : command_path(parent),
                                           CLI::AppFormatMode::Normal);
}

// `help [COMMAND]...`: the help of the named command, looked up from the
// level the pseudo-command was given at.
int print_named_help(const CLI::App* help_command, std::ostream& out, std::ostream& err) {
    // The lookup starts at the level where `help` was given: at the root, `help plan simulate`
    // goes to the plan group, then to its simulate leaf. With no names, the result is the help of
    // that level itself.
    const CLI::App* at = help_command->get_parent();
    // Because the pseudo-command is a prefix command, every word after it is left in remaining()
    // instead of being parsed.
    for (const std::string& name : help_command->remaining()) {
        const auto found = at->get_subcommands([&](const CLI::App* sub) { return sub->get_name() == name; });
        // An unknown name is reported against the deepest level matched so far, with its usage
        // line.
        if (found.empty()) return usage_error(at, "unrecognized subcommand '" + name + "'", err);
        at = found.front();
    }
    out << help_text(at);
    return 0;
}

// CLI11 checks required flags before it looks at arguments it could not
// place, and lists those in reverse; the first unexpected argument is the
// more useful report, and a word where a command belongs is named as such.
std::string usage_message(const CLI::App* at, const CLI::ParseError& error) {
    // remaining() holds the arguments CLI11 could not place at this level.
    const auto extras = at->remaining();
    // Nothing left over means the error is CLI11's own, such as a missing required flag, and its
    // message is used as it is.
    if (extras.empty()) return error.what();
    // A level with commands, none selected, and a first leftover that does not look like a flag
    // means a mistyped command: `plan simlate` gives "unrecognized subcommand 'simlate'".
    if (has_commands(at) && at->get_subcommands().empty() && !extras.front().starts_with("-")) {
        return "unrecognized subcommand '" + extras.front() + "'";
    }
    // Any other leftover, such as an unknown flag, is named as unexpected; only the first is
    // reported.
    return "unexpected argument '" + extras.front() + "'";
}

// Every flag takes one value, but CLI11 takes the next argument as that value
// even when it is another flag (`--approval --out x`). A detached value that
// starts with '-' means the flag's own value is missing; `--flag=-x` is
// still possible.
std::optional<std::string> flag_without_value(int argc, const char* const* argv) {
    // Stops one short of the end because the last argument has nothing after it to inspect.
    for (int i = 1; i + 1 < argc; ++i) {
        const std::string_view arg = argv[i];
        // Everything after "--" is positional and is not checked.
        if (arg == "--") break;
        // Short flags and `--flag=value` forms are skipped; the latter already carry their value.
        // After detach_empty_values, `--flag=` has become `--flag` plus an empty argument, which
        // passes the check below.
        if (!arg.starts_with("--") || arg.find('=') != std::string_view::npos) continue;
        // These two take no value, so the argument after them is not theirs.
        if (arg == "--help" || arg == "--version") continue;
        const std::string_view next = argv[i + 1];
        // size() > 1 lets a lone "-" count as a value; `--approval --out x` gives a message naming
        // '--approval'.
        if (next.size() > 1 && next.starts_with("-")) {
            return "a value is required for '" + std::string(arg) + "' but none was supplied";
        }
        // The value is skipped so that a value like "plan" is never examined as if it were a flag.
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
    // The reserve is a guess: each split argument adds two entries, so the vector may still grow.
    std::vector<std::string> args;
    args.reserve(static_cast<std::size_t>(argc) + 1);
    bool options_ended = false;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // "--" itself is copied unchanged, and every argument after it is copied as it stands.
        if (arg == "--") options_ended = true;
        // i > 0 leaves the program name alone; size() > 3 demands at least one name character, so
        // "--=" is not split; and the first '=' must be the last character, so "--name=a=" is
        // copied whole. "--name=" becomes "--name" then "".
        const bool empty_value = !options_ended && i > 0 && arg.size() > 3 && arg.starts_with("--") &&
                                 arg.find('=') == arg.size() - 1;
        if (empty_value) {
            // The flag without its trailing '='; the empty argument after it becomes the value.
            args.emplace_back(arg.substr(0, arg.size() - 1));
            args.emplace_back();
        } else {
            args.emplace_back(arg);
        }
    }
    return args;
}

}  // namespace

// Returns a Cli on success, or an exit status: 0 after printing help or version, 2 after printing
// a usage error or a bare group's help.
std::variant<Cli, int> parse_command_line(int argc, const char* const* argv, std::ostream& out,
                                          std::ostream& err) {
    const std::vector<std::string> args = detach_empty_values(argc, argv);
    std::vector<const char*> detached;
    detached.reserve(args.size());
    // The pointers refer to strings in args, which lives until the function returns; argc and argv
    // are reassigned so that parsing and flag_without_value both see the rewritten arguments.
    for (const std::string& arg : args) detached.push_back(arg.c_str());
    argc = static_cast<int>(detached.size());
    argv = detached.data();

    // A fresh tree for each call; the leaf's build runs before the tree is destroyed on return,
    // while the flag values it reads still exist.
    CommandTree tree;
    try {
        tree.app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        // Help and version are exits with status 0 and print to out, not err.
        out << tree.app.help();
        return 0;
    } catch (const CLI::CallForVersion& version) {
        // The exception's text is the version string set on the root, "razavovivodidi 0.1.0".
        out << version.what() << '\n';
        return 0;
    } catch (const CLI::ParseError& error) {
        // The error is reported against the deepest command the parser reached, so its usage line
        // is the one shown.
        const CLI::App* at = selected_command(tree.app);
        // A missing flag value takes precedence because the CLI11 error that follows from it, such
        // as a stray argument, would point at the wrong thing.
        const auto missing_value = flag_without_value(argc, argv);
        return usage_error(at, missing_value ? *missing_value : usage_message(at, error), err);
    }

    const CLI::App* selected = selected_command(tree.app);
    // A parse that succeeds may still have taken one flag as another flag's value, so the same
    // check runs here.
    if (const auto missing_value = flag_without_value(argc, argv)) return usage_error(selected, *missing_value, err);
    // Checked before find_leaf because a `help` pseudo-command has no Leaf and would otherwise be
    // printed as a bare group.
    if (tree.is_help_command(selected)) return print_named_help(selected, out, err);
    const Leaf* leaf = tree.find_leaf(selected);
    if (leaf == nullptr) {
        // A group (or the program itself) without a command: its help, as an error.
        err << help_text(selected);
        return 2;
    }
    // The leaf's own flags, now filled in by the parse, are handed to its build function.
    return Cli{leaf->build(leaf->flags)};
}

std::variant<Cli, int> parse_command_line(int argc, const char* const* argv) {
    // The same parse, with help and version on standard output and errors on standard error.
    return parse_command_line(argc, argv, std::cout, std::cerr);
}

// Gives a caller the fully built root app; the tree is destroyed when use returns, so the
// reference must not be kept past the call.
void with_command_tree(const std::function<void(CLI::App&)>& use) {
    CommandTree tree;
    use(tree.app);
}

}  // namespace razavovivodidi::cli
