/*
 * Holds the long help strings of the command tree as inline constexpr constants, so every file
 * that includes this header shares one definition. Most are plain C strings; the ruleset-source
 * flags are grouped in two RulesetSourceHelp values with different wording, and the closing
 * exit-status table and example lines are arrays. Many texts name other flags or commands by their
 * spelling, so renaming a flag means finding it in these strings too.
 */
#pragma once
// The longer help texts of the command tree (cli.cpp), kept out of its
// tables so that each table shows a command's shape at a glance.
#include <utility>

namespace razavovivodidi::cli {

// The help texts of the ruleset-source flags, which differ by command.
struct RulesetSourceHelp {
    // Each member points to a string literal with static storage, so copying the struct copies
    // pointers only and nothing needs freeing. The designated initializers of kSimulateSource and
    // kApproveSource must follow this member order or they do not compile.
    const char* policy_ruleset;
    const char* trust_store;
    const char* service_url;
    const char* service_scope;
    const char* service_token;
    const char* allow_insecure_http;
};

namespace help {

// Shared wording for a plain public-key flag; kRunVerifyPubkey and kApprovePubkey spell out their
// own variants instead.
inline constexpr const char* kPubkey = "64-character hex Ed25519 public key";

// Tells the operator to make the file with `keygen --seed-file`, the flag kKeygenSeedFile
// describes, so both texts must keep the same spelling.
inline constexpr const char* kSeedFile =
    "A file holding the 64-character hex Ed25519 seed (one trailing newline allowed), mode 0600: preferred "
    "to --seed, whose value other users see in `ps` and which stays in shell history. Make one with "
    "`razavovivodidi keygen --seed-file PATH`. Exactly one of --seed and --seed-file";
// Mirrors kSeedFile for public keys: both end with an "Exactly one of" rule about their paired
// inline flag, and, like most texts here, without a final period.
inline constexpr const char* kPubkeyFile =
    "A file holding the 64-character hex Ed25519 public key (one trailing newline allowed). Exactly one of "
    "--pubkey and --pubkey-file";
// The other end of kSeedFile: the file this writes is the one that text tells the operator to
// pass.
inline constexpr const char* kKeygenSeedFile =
    "Write the seed to this new file (mode 0600) instead of printing it; only the public key is printed. "
    "An existing file is never replaced. The way to make a key for --seed-file";

// The em dash here is three bytes in UTF-8, but layout::columns_of counts it as a single column.
inline constexpr const char* kKeygen =
    "Generate a fresh Ed25519 signing keypair. Test/demo use only — a real deployment key lives in "
    "VorelCore key management, never printed to a terminal";

inline constexpr const char* kDemoFixtures =
    "Write a self-consistent set of example manifests, plans, artifacts, a target, and policy "
    "decisions/approvals to a directory, so the rest of the CLI can be exercised against real files";

inline constexpr const char* kManifestSign = "Wrap a `ReleaseManifest` JSON document in a signed envelope";
// Help of an inline seed value; unlike kSeedFile it says nothing of `ps` or shell history.
inline constexpr const char* kManifestSeed =
    "64-character hex Ed25519 seed. Generate one with `razavovivodidi keygen`";
inline constexpr const char* kManifestVerify =
    "Verify a signed manifest envelope: signature, format version, expiry, and that the manifest itself is "
    "published";

inline constexpr const char* kPlanParse =
    "Parse a plan document and print it back. The refusal demonstration: a step naming a disallowed "
    "operation fails here, before any other command ever sees it";
// The `approved` status it names is the one kRunStart says run start requires, so changing either
// wording alone leaves help that contradicts itself.
inline constexpr const char* kPlanSimulate =
    "Verify the manifest, validate the plan's steps, and evaluate the promotion gate. Writes the plan back "
    "with `status: approved` only if the gate clears";
// The backticked identifier has no space, so layout::flow and widest_word treat
// "`voreldeploy_contracts::promote_deployment_action()`," as one 53-column word; on a page using
// it with name_column 30 and width 80, choose_layout would put every description below its name.
inline constexpr const char* kPolicyInput =
    "Caller-supplied request fields (tenant/workspace/resource/actor/facts/context) — deliberately NOT the "
    "whole `PolicyInput`. `action` is filled in from `voreldeploy_contracts::promote_deployment_action()`, "
    "never read from this file";

// Shared by both RulesetSourceHelp values below through their allow_insecure_http member; it comes
// first because a constexpr initializer can only use a constant already defined.
inline constexpr const char* kAllowInsecureHttp =
    "Allow plain http to this host although it is not a loopback address (127.0.0.0/8, ::1, localhost): the "
    "bearer token then travels in clear. Without it such a URL is refused before any connection. The host as "
    "written in the URL; https and loopback http never need it";

// kApproveSource's service_url text refers the reader here by `PlanCommand::Simulate`, so this is
// the wording that has to stay complete.
inline constexpr RulesetSourceHelp kSimulateSource{
    .policy_ruleset =
        "A **signed** `vorelcore_policy::SignedPolicyRuleset` envelope — verified against `--trust-store` "
        "(signature, expiry, then structure) and evaluated for real via `vorelcore_policy::evaluate`. An "
        "unsigned or untrusted-signed file is refused. The air-gapped/offline fallback: required unless "
        "`--policy-service-url` is given",
    .trust_store = "The trust store of ruleset-signing public keys `--policy-ruleset` must verify against. "
                   "See `razavovivodidi trust add`. Required whenever `--policy-ruleset` is given",
    .service_url =
        "Fetch trust keys + ruleset from a running VorelPolicy service instead of "
        "`--policy-ruleset`/`--trust-store` — e.g. `http://127.0.0.1:8090`. Takes priority when given. The "
        "bundle is still verified LOCALLY against the fetched trust keys (`vorelpolicy_bundle::verify_bundle`) "
        "before it is trusted for anything — see `policy_service`. Requires `--policy-service-scope` and "
        "`--policy-service-token`",
    .service_scope = "The scope this deployment's ruleset is assigned under on the VorelPolicy service "
                     "(`GET /v1/scopes/:scope/ruleset`)",
    .service_token =
        "A capability bearer token minted out of band for this deployment (never minted by this CLI) — a "
        "`service:<name>`-subject token scoped to read VorelPolicy's trust keys and assigned ruleset, nothing "
        "more. Never logged",
    .allow_insecure_http = kAllowInsecureHttp,
};

// Pairs with kAttestationTrustStore: this text describes signing when the plan clears and that one
// checking at run time, and both name the same bound content, the plan as written with its status
// included.
inline constexpr const char* kAttestSeedFile =
    "Sign the promotion attestation of a plan that clears with the seed in this file (mode 0600, as "
    "--seed-file): the plan is written to --out with a `promotion_attestation` member binding the plan as "
    "written, its status included, to the decision, the verified manifest and the time; `run start "
    "--attestation-trust-store` runs only such plans. The plan must then deploy the verified manifest "
    "(`release_manifest_id`) and apply only its artifacts. A plan that does not clear gets no attestation";
inline constexpr const char* kAttestationTrustStore =
    "A trust store (see `razavovivodidi trust add`) of the promotion signers whose attestation the plan must "
    "carry: a plan whose attestation is missing, made by another key, or no longer matching the plan as "
    "written (any edit after clearing, its status included) is refused before anything is written, and so is "
    "an artifact outside the attested release. The run's seal records the attestation";
// States the id-and-digest tie to the attested manifest that kAttestSeedFile phrases as
// `release_manifest_id`.
inline constexpr const char* kRunManifest =
    "The release manifest the plan deploys, as plain JSON (what `manifest sign` signed); it must be the "
    "attested one, by id and by digest";

inline constexpr const char* kRunGroup =
    "Start deployment runs against an approved plan, executed for real against a `local_filesystem` target";
// `Failed` and `Succeeded` are the run statuses as printed; kExitStatuses still lists a run ending
// Failed under status 0.
inline constexpr const char* kRunStart =
    "Start and drive an approved plan to completion against a real `local_filesystem` target. Refuses "
    "anything not `approved`. Every `ApplyArtifact` step is genuinely materialised, digest-verified, and "
    "activated by `LocalFilesystemAdapter` — a step whose payload does not match its declared digest reports "
    "`Failed`, and the run ends `Failed`, not `Succeeded`";
// The seed here signs the run; kRunVerify and kRunVerifyPubkey describe checking it with the
// matching public key, so the three texts must agree on that pairing.
inline constexpr const char* kRunSeed = "64-character hex Ed25519 seed used to sign this run's audit chain";
// Names both `run start` and `rollback execute` as writers of the run documents it checks, the
// same shared path kRollbackExecute describes.
inline constexpr const char* kRunVerify =
    "Verify a run document written by `run start` or `rollback execute`: its seal (made by --pubkey, under "
    "the deployment-run context, over the whole document), its signed transition chain, and that its status, "
    "transitions and step results agree. Prints one OK line, or the first problem as the error";
inline constexpr const char* kRunVerifyPubkey =
    "64-character hex Ed25519 public key of the seed the run was signed with. Exactly one of --pubkey and "
    "--pubkey-file";
inline constexpr const char* kRunTarget = "A `DeployTarget` JSON document; must have `target_type: local_filesystem`";
inline constexpr const char* kRunRootDir = "The real directory `LocalFilesystemAdapter` materialises artifacts into";
inline constexpr const char* kRunArtifacts =
    "An artifact bundle (see `razavovivodidi demo-fixtures` output) mapping artifact ids to their "
    "`ReleaseArtifact` metadata and payload bytes";
// kHosts, kVerifyHosts and kDriftHosts describe one hosts-file flag as three commands use it, each
// given in place of another flag (--root-dir or --observed), so these texts change together with
// that rule.
inline constexpr const char* kHosts =
    "A hosts file naming the hosts of a `vorel_os_node` target (its `endpoint_ref` must be the target's): the "
    "plan runs on each host in the file's order over SSH, and the first host whose step fails stops the "
    "rollout. Given in place of --root-dir";
inline constexpr const char* kVerifyHosts =
    "A hosts file: the artifact is re-verified on every host it names, over SSH, each reported by name. Given "
    "in place of --root-dir";
// Adds the per-host `host=NAME` output and that an unreachable host counts as drift and fails the
// command, while kExitStatuses lists drift found under 0.
inline constexpr const char* kDriftHosts =
    "A hosts file: the observed facts are read from every host it names, over SSH (the BLAKE3 digest of the "
    "release ACTIVE names, that artifact id as `version`, and `health_status`), and each host is compared and "
    "reported on its own `host=NAME` line. A host that cannot be reached is reported as drift, and the command "
    "then fails. Given in place of --observed";

inline constexpr const char* kRollbackPlan =
    "Build a draft rollback plan between two manifests the release has declared compatible";
inline constexpr const char* kRollbackApprove =
    "Evaluate the same promotion gate a forward deployment uses, against this rollback";
// The rollback counterpart of kSimulateSource: its policy_ruleset text names the rollback action,
// and three of its members are empty strings.
inline constexpr RulesetSourceHelp kApproveSource{
    .policy_ruleset =
        "A **signed** ruleset envelope, verified against `--trust-store` and evaluated against "
        "`voreldeploy_contracts::promote_rollback_action()` — a different fixed action than forward-deployment "
        "promotion, so an operator can author different rules for each. The air-gapped/offline fallback: "
        "required unless `--policy-service-url` is given",
    .trust_store = "",
    .service_url = "Fetch trust keys + ruleset from a running VorelPolicy service instead of "
                   "`--policy-ruleset`/`--trust-store` — see `PlanCommand::Simulate`'s identical flag for the "
                   "full explanation",
    .service_scope = "",
    .service_token = "",
    .allow_insecure_http = kAllowInsecureHttp,
};
// Points to `plan simulate --attest-seed-file` for the shared behavior and to `rollback execute
// --attestation-trust-store`, whose help is kRollbackAttestationTrustStore.
inline constexpr const char* kApproveAttestSeedFile =
    "Sign the promotion attestation of a rollback plan that clears with the seed in this file (mode 0600), as "
    "`plan simulate --attest-seed-file` does; `rollback execute --attestation-trust-store` executes only such "
    "rollback plans. The rollback plan must return to the release of --manifest";
// kApproveManifest and kApprovePubkey describe one verifying pair: each names the other's flag.
inline constexpr const char* kApproveManifest =
    "The signed manifest of the release the rollback returns to (`to_release_manifest_id`), verified with "
    "--pubkey and recorded in the attestation";
inline constexpr const char* kApprovePubkey =
    "64-character hex Ed25519 public key of the release signer, verifying --manifest";
// The rollback counterpart of kAttestationTrustStore, bound to the release --to names rather than
// to a manifest file.
inline constexpr const char* kRollbackAttestationTrustStore =
    "A trust store of promotion signers: execute only a rollback plan whose attestation (`rollback approve "
    "--attest-seed-file`) one of them made over the rollback plan as written and the release --to names; "
    "anything else is refused before anything is written. The run's seal records the attestation";
inline constexpr const char* kRollbackExecute =
    "Execute an approved rollback: builds the derived deployment plan and runs it for real against a "
    "`local_filesystem` target — the same run engine and the same adapter a forward deployment uses "
    "(rollback is not a second path)";

inline constexpr const char* kTargetVerifyArtifact =
    "Independently re-verify one artifact's on-disk digest against its declared hash, without deploying "
    "anything. Exists to demonstrate (and let an operator use) `TargetAdapter::verify` on its own — the "
    "check that catches corruption or tampering discovered *after* a legitimate write, not just a bad write "
    "at deploy time";

inline constexpr const char* kRulesetGroup =
    "Generate and use the Ed25519 key that provenances every `--policy-ruleset` file `plan simulate` / "
    "`rollback approve` will accept. The private key is sealed at rest under a passphrase and never printed — "
    "see `keystore`";
// The key-sealing chain is written as an arrow list; each `->` is a word of its own when text is
// split at spaces.
inline constexpr const char* kRulesetKeygen =
    "Generate a fresh Ed25519 ruleset-signing keypair. The private key is sealed (Argon2id passphrase KDF -> "
    "HKDF subkey -> `EncryptedEnvelope`, matching VorelCompliance's key-at-rest pattern) and written to "
    "`--out`; it is never printed. Only the public key is printed, so it can be `trust add`ed wherever this "
    "key's rulesets must be accepted";
// Begins with two newlines: layout::flow keeps each line break and leaves the empty line empty, so
// appended after a description this prints as a separate paragraph.
inline constexpr const char* kRulesetKeygenFooter =
    "\n\nNothing already at --out is replaced: an existing file may hold the only copy of a "
    "signing key, so the command refuses and asks for it to be moved away first.";
inline constexpr const char* kRulesetSign =
    "Structurally validate, then sign, a plain `PolicyRuleset` document into the `SignedPolicyRuleset` "
    "envelope `--policy-ruleset` now requires. Refuses to sign a ruleset that would not itself pass "
    "`PolicyRuleset::validate` — a signature over a malformed document is not useful and only produces false "
    "confidence";

// kTrustAdd, kSimulateSource's trust_store and kAttestationTrustStore all send operators to `trust
// add`, the step this group help describes.
inline constexpr const char* kTrustGroup =
    "Manage the trust store of ruleset-signing public keys (BUILD-DOCTRINE.md rule 7): established deliberately "
    "by an operator who obtained a signer's public key out of band, never derived from a ruleset the store is "
    "later asked to verify";
inline constexpr const char* kTrustAdd =
    "Add a trusted ruleset-signing public key, obtained out of band. Creates the trust store "
    "file if it does not exist yet — this command IS the deliberate establishment step; nothing "
    "else in this binary ever adds an entry";

inline constexpr const char* kDoctor =
    "Run a complete offline scenario (happy path + every refusal, including the real local filesystem "
    "adapter) and report pass/fail";

// The end of the top-level help: what each exit status means, and one
// example to start from.
inline constexpr std::pair<const char*, const char*> kExitStatuses[] = {
    {"0", "The command completed (also a run that ends Failed, drift found, --help and --version)"},
    {"1", "The command returned an error, printed as one line \"error: ...\" on standard error (unreadable or "
          "invalid input, failed verification, a promotion that did not clear the gate, ...)"},
    {"2", "The command line itself was wrong: an unknown command or flag, a missing required flag, a flag without "
          "its value, a value outside an accepted set, or no arguments at all"},
};
// Like kExitStatuses above, an array sized by its initializer. The second line reads from the
// directory the first passes as --out-dir, so they change together, and the 0 and 2 rows of
// kExitStatuses match what parse_command_line in cli.hpp returns for help and usage errors.
inline constexpr const char* kExample[] = {
    "razavovivodidi demo-fixtures --out-dir demo",
    "razavovivodidi plan parse --input demo/plan-sandbox.json",
};

}  // namespace help
}  // namespace razavovivodidi::cli
