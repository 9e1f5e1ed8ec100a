// The prose sections of razavovivodidi(1), written in roff. Keep flag names
// as \-\- so they render as the ASCII an operator types.
#include "man_prose.hpp"

namespace docgen::prose {

// Unlike the other texts, this one is plain text rather than roff, so the generator escapes it. It
// is written as adjacent string literals, which the compiler joins into one string, and it has no
// newline at the end. "Four flags" is typed in by hand and not counted from the command tree.
// Adding or removing an environment fallback there means editing this number as well, or the page
// will disagree with the generated ENVIRONMENT entries.
const char* const kEnvironment =
    "Four flags fall back to an environment variable when they are absent from the command line; a flag given on "
    "the command line wins. Apart from COLUMNS (the width help is laid out for, when standard output is a "
    "terminal), nothing else is read from the environment, and there is no configuration file.";

// A raw string, so roff escapes such as \fB, \- and \(em reach the generator exactly as typed. The
// closing delimiter sits on its own line, which gives the required final newline. A .PP request
// only starts a paragraph at the start of a line. Any prose line that began with a period or an
// apostrophe would be read as a request, so wrapped sentences must not start with one. The text
// must never contain a closing parenthesis directly followed by a double quote, or the literal
// would end there.
const char* const kDescription = R"(One command per invocation, on JSON documents on disk.
A deployment plan is made of seven typed operations
(validate_target, apply_artifact, apply_migration, set_config_reference,
scale_replicas, health_check, wait_for_healthy) and nothing else: a plan naming
any other operation cannot even be read.
Every document that carries authority \(em release manifest, policy ruleset,
policy bundle, run record \(em is Ed25519\-signed over canonical JSON.
A promotion gate fails closed on a verified policy decision, runs execute for
real against a local directory with digest checks, and every run transition
lands in a signed hash chain.
.PP
Every flag takes exactly one value, written
\fB\-\-flag\fR \fIVALUE\fR or \fB\-\-flag\fR=\fIVALUE\fR.
There are no positional arguments and no defaults; the only short flags are
\fB\-h\fR (help, at every level) and \fB\-V\fR (version, top level only).
\fBhelp\fR \fICOMMAND\fR... prints the help of the command named after it.
Help is laid out for the width of the terminal (\fBCOLUMNS\fR, else the
window's width; 80 columns when standard output is not a terminal), and the
top level ends with the exit statuses and an example.
A mistyped command or flag is answered with the nearest valid name
(\fIdid you mean `plan parse`?\fR); a missing flag that an environment
variable can stand for names the variable.
.PP
Reports go to standard output.
A command that fails prints one line, \fBerror:\fR followed by the reason, on
standard error; usage errors are reported by the parser with a usage line.
When standard error is a terminal, \fBrun start\fR and \fBrollback execute\fR
also show there the progress of a long \fIapply_artifact\fR step (phase,
bytes, throughput) on one line, wiped before anything else is written; when it
is not a terminal, nothing is shown.
Documents the program writes are pretty JSON with two\-space indentation and no
newline at the end; missing parent directories are created.
)";

// This is the lead-in to the COMMANDS section, whose entries come from the command tree. Its
// promise that they appear exactly as --help shows them depends on that. Because it is a raw
// string, \fB\-\-help\fR stays a roff font change around escaped hyphens. The trailing newline
// comes from the line break before the closing delimiter.
const char* const kCommands = R"(Each command below is shown with its about text and its flags, exactly as
\fB\-\-help\fR shows them.
Every command also takes \fB\-h\fR, \fB\-\-help\fR.
)";

// Each status is a .TP tagged paragraph: the line after .TP, here .B with the number, becomes the
// bold tag, and the lines after it form the indented body. The text opens directly with .TP, so
// the section has no lead-in paragraph. The three statuses and the causes listed under each are
// literal prose and must be changed here whenever the program's exit codes change.
const char* const kExitStatus = R"(.TP
.B 0
The command completed: also runs that end Failed, drift found, an empty trust
store listed, and \fB\-\-help\fR, \fB\-V\fR, \fB\-\-version\fR, \fBhelp\fR.
.TP
.B 1
The command returned an error, printed as one \fBerror:\fR line on standard
error: unreadable or invalid input, failed verification, a promotion that did
not clear the gate, an artifact that failed verification, a wrong passphrase,
a refused trust\-store change, a failed write.
.TP
.B 2
The command line itself was wrong: an unknown command or flag, a missing
required flag, a flag without its value, a value outside an accepted set, or
no arguments at all (the help is then printed to standard error).
)";

// The target directory item holds a nested list. .RS indents it, each inner .TP gives one path as
// its tag, and .RE returns to the outer indent. The .IP that follows continues the outer item's
// body rather than starting a new tagged item. In the .B tags, \fI switches to italics for the
// ARTIFACT-ID placeholder and \fB switches back. The Argon2id parameters and the 0600 permission
// bits are written out by hand. They must be updated here if the sealing code changes them.
const char* const kFiles = R"(There is no configuration file and no default path: every file is named on
the command line.
.TP
.I trust store
(\fB\-\-store\fR, \fB\-\-trust\-store\fR) The ruleset\-signing public keys an
operator has deliberately chosen to trust: JSON
{"signers": [{"name", "pubkey_hex", "added_at"}]}.
Only \fBtrust add\fR adds to it (creating the file when missing); a missing
store is an empty store, which refuses every ruleset.
To remove a signer, edit the file.
A store of the same format given as \fB\-\-attestation\-trust\-store\fR
names the gates whose promotion attestations a run accepts; keep it apart
from the ruleset signers' store.
.TP
.I sealed key file
(\fBruleset keygen \-\-out\fR, \fBruleset sign \-\-signing\-key\fR)
The ruleset\-signing private key, sealed under a passphrase: kdf_salt_hex,
sealed_key (an encrypted envelope) and pubkey_hex.
Written with permission bits 0600.
The passphrase goes through Argon2id (19456 KiB, 2 passes, 1 lane) and
HKDF\-SHA\-256 to the key that seals the seed with XChaCha20\-Poly1305.
.TP
.I target directory
(\fB\-\-root\-dir\fR) What \fBrun start\fR and \fBrollback execute\fR deploy
into:
.RS
.TP
.B releases/\fIARTIFACT\-ID\fB.bin
the payload of each release, written only after it hashed to its declared
BLAKE3 digest, then flushed to disk and hashed again;
.TP
.B ACTIVE
the id of the active artifact;
.TP
.B releases/.\fIARTIFACT\-ID\fB.tmp\fR, \fB.ACTIVE.tmp
temporary files, renamed over their targets once flushed to disk.
.RE
.IP
Only local_filesystem targets are handled there.
.TP
.I hosts file
(\fB\-\-hosts\fR, in place of \fB\-\-root\-dir\fR) The hosts behind the
endpoint of a vorel_os_node target, in rollout order: JSON
{"endpoint_ref", "hosts": [{"name", "address", "port", "user", "root",
"host_key", "identity_file"}]}.
\fBendpoint_ref\fR must be the target's; \fBhost_key\fR is the host's pinned
public key ("ssh\-ed25519 AAAA..."), checked strictly and never learnt on
first use; a relative \fBidentity_file\fR is taken next to the hosts file
(without one, the SSH agent is used).
Each host is reached by OpenSSH's \fBssh\fR with its SFTP subsystem only,
and keeps the target directory's layout under its \fBroot\fR.
\fBrun start\fR and \fBrollback execute\fR run the plan on one host after
another in the file's order; the first host where a step fails stops the
rollout, and later hosts are not contacted.
The run document records each host (name, status succeeded, failed or
not_reached, and its steps) in a \fBhosts\fR member after the others.
\fBtarget verify\-artifact \-\-hosts\fR checks every host and names each.
\fBdrift check \-\-hosts\fR (in place of \fB\-\-observed\fR) reads each
host's ACTIVE and hashes the release it names on the host, and compares the
facts image_digest, version (the artifact id ACTIVE names) and health_status
(healthy, degraded or unreachable) with \fB\-\-desired\fR: one line
"host=\fINAME\fR status=... severity=... drift_count=..." per host, followed
by the reason when the host is not healthy, then its check as JSON with a
\fBhost\fR member.
It exits 1, after every host was reported, when a host could not be reached.
)";

// The three .SS headings are quoted because a roff macro argument ends at the first space
// otherwise. Each kind of signature is a .TP item with an italic tag. The signing contexts
// (product:voreldeploy, purpose:...), the environment variable names and the loopback ranges are
// literal text. For example, vorel-policy-stub's main reads the same
// VORELDEPLOY_RULESET_PASSPHRASE name for --signing-key. Renaming any of them in code calls for
// the same change here.
const char* const kSecurity = R"(.SS "Keep secrets off the command line"
Any user of the machine can read a process's command line.
Give the ruleset passphrase as VORELDEPLOY_RULESET_PASSPHRASE and the policy
service token as VORELDEPLOY_POLICY_SERVICE_TOKEN rather than as
\fB\-\-passphrase\fR and \fB\-\-policy\-service\-token\fR.
Give a signing seed as \fB\-\-seed\-file\fR \fIPATH\fR rather than as
\fB\-\-seed\fR: \fBkeygen \-\-seed\-file\fR \fIPATH\fR writes a fresh seed to a
new file of mode 0600 and prints only the public key. A seed file that group
or others may read or write, a symbolic link or anything but a regular file
is refused. The seeds plain \fBkeygen\fR prints are for tests and
demonstrations only, never for a real production release.
The program never prints a sealed key, a passphrase or a token.
.SS "What each signature proves"
.TP
.I sealed run
The holder of the run's seed wrote this whole run: status, step results,
plan, environment and transitions (member \fBseal\fR, context
product:voreldeploy, purpose:deployment\-run). \fBrun verify\fR checks the
seal, the transition chain and that status, transitions and step results
agree.
.TP
.I promotion attestation
Given \fB\-\-attest\-seed\-file\fR, \fBplan simulate\fR and \fBrollback approve\fR
sign what cleared, and only that: the member \fBpromotion_attestation\fR,
appended to the written document (context product:voreldeploy,
purpose:promotion\-attestation), binds the document as written, its status
included, to the decision, the verified manifest (id, signature and BLAKE3
digest), the environment, the approval and the time.
Given \fB\-\-attestation\-trust\-store\fR, \fBrun start\fR (with
\fB\-\-manifest\fR) and \fBrollback execute\fR run only a document whose
attestation a signer in that store made and that still verifies, over that
release, applying only its artifacts; anything else is refused before the
target or any output file is touched, and the run's seal names the
attestation.
Without these flags the gate is advisory: a run relies on the word
\fBapproved\fR alone.
An attestation does not expire, and does not cover the payload bytes, whose
digests come from the unsigned artifact bundle.
.TP
.I signed manifest
The holder of the release\-signing key signed exactly this manifest, as a
release manifest of this product (context voreldeploy, release\-manifest).
\fBmanifest verify\fR and \fBplan simulate\fR also refuse an expired envelope
and a manifest that is not published.
.TP
.I signed ruleset
A key in the operator's trust store signed exactly this ruleset, as a policy
ruleset (context product:voreldeploy, purpose:policy\-ruleset).
It proves nothing about a key that is not in the store; a ruleset is never
trusted because of what it says about itself.
.TP
.I policy bundle
The bundle was signed by one of the trust keys fetched from the same policy
service.
That proves the two answers agree, not who runs the service: a service that
serves a key of its own and a bundle that allows everything passes.
.TP
.I pinned policy bundle
Given with \fB\-\-policy\-service\-url\fR and without \fB\-\-policy\-ruleset\fR,
\fB\-\-trust\-store\fR pins the service: the key that signed the bundle must
also be a trusted signer in the store (the same public key bytes), or the
bundle is refused with its key id before any decision.
This proves the bundle comes from a signer the operator chose, whoever runs
the service or sits between it and the program.
With \fB\-\-policy\-ruleset\fR as well, the two flags are the offline ruleset
source, which the service overrides, and nothing is pinned.
.TP
.I run record
Every transition of a run is signed with the run's key and names the BLAKE3
hash of the one before, so an edited, removed, inserted or reordered record is
detected.
A history cut short at its end is not: what remains is itself a valid chain.
.SS "The token on the wire"
The policy service token goes with every request.
Plain http to a host that is not a loopback address (127.0.0.0/8, ::1, or
the name localhost; other names are not resolved to find out) is refused
before any connection unless \fB\-\-allow\-insecure\-http\fR names that host.
Plain http and loopback hosts never go through a proxy named in the
environment; https to another host may, as a tunnel the proxy cannot read.
)";

// Each shell example is wrapped in .nf/.fi so roff keeps its line breaks instead of filling them
// into one paragraph, and in .RS/.RE so it is indented. A line-continuation backslash is written
// \e because a bare backslash would start a roff escape. The steps form one sequence. Every file
// name comes from demo-fixtures, cd demo makes them relative, and --root-dir ../target puts the
// deployed tree outside the fixture directory. $SEED, $PUBKEY and the other variables are left for
// the reader to fill from earlier output.
const char* const kExamples = R"(An operator's journey on the example documents \fBdemo\-fixtures\fR writes
(see also \fBrazavovivodidi doctor\fR, which checks the whole path offline).
.PP
Write the example documents and make a throw\-away release\-signing key:
.PP
.nf
.RS
razavovivodidi demo\-fixtures \-\-out\-dir demo
cd demo
razavovivodidi keygen
.RE
.fi
.PP
Sign a release and check it:
.PP
.nf
.RS
razavovivodidi manifest sign \-\-input manifest\-v2.json \e
    \-\-seed "$SEED" \-\-out manifest\-v2.signed.json
razavovivodidi manifest verify \-\-input manifest\-v2.signed.json \e
    \-\-pubkey "$PUBKEY"
.RE
.fi
.PP
Clear the promotion gate with a signed ruleset from a trusted signer, and
write the approved plan:
.PP
.nf
.RS
razavovivodidi plan simulate \-\-input plan\-sandbox.json \e
    \-\-manifest manifest\-v2.signed.json \-\-pubkey "$PUBKEY" \e
    \-\-policy\-input policy\-input\-sandbox.json \e
    \-\-policy\-ruleset policy\-ruleset\-signed.json \e
    \-\-trust\-store trust\-store.json \-\-out plan\-sandbox.approved.json
.RE
.fi
.PP
Deploy it into a local directory and re\-check the bytes on disk:
.PP
.nf
.RS
razavovivodidi run start \-\-plan plan\-sandbox.approved.json \e
    \-\-seed "$SEED" \-\-target target\-local.json \-\-root\-dir ../target \e
    \-\-artifacts artifacts.json \-\-out run.json
razavovivodidi run verify \-\-input run.json \-\-pubkey "$PUBKEY"
razavovivodidi target verify\-artifact \-\-root\-dir ../target \e
    \-\-artifacts artifacts.json \-\-artifact\-id "$ARTIFACT_V2"
.RE
.fi
.PP
Make a ruleset\-signing key of your own, trust it and sign a ruleset with it:
.PP
.nf
.RS
export VORELDEPLOY_RULESET_PASSPHRASE="..."
razavovivodidi ruleset keygen \-\-out ruleset\-key.json
razavovivodidi trust add \-\-store trust\-store.json \-\-name policy\-team \e
    \-\-pubkey "$RULESET_PUBKEY"
razavovivodidi ruleset sign \-\-input policy\-ruleset\-unsigned.json \e
    \-\-signing\-key ruleset\-key.json \-\-out my\-ruleset.json
.RE
.fi
.PP
Roll production back to the release the current one declares compatible:
.PP
.nf
.RS
razavovivodidi rollback plan \-\-from manifest\-v2.json \e
    \-\-to manifest\-v1.json \-\-environment\-id "$ENVIRONMENT_ID" \e
    \-\-environment\-type production \-\-reason "checkout broken" \e
    \-\-created\-by "$CREATED_BY" \-\-out rollback.json
.RE
.fi
.PP
Then \fBrollback approve\fR and \fBrollback execute\fR take it through the same
gate and engine; \fBdrift check\fR compares what a target runs with what was
meant to run.
)";

}  // namespace docgen::prose
