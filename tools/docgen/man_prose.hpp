#pragma once
// The hand-written parts of razavovivodidi(1), in roff. Everything about
// commands and flags is generated from the command tree instead.
namespace docgen::prose {

// Plain text (escaped by the generator).
extern const char* const kEnvironment;

// roff source, each ending with a newline.
extern const char* const kDescription;
extern const char* const kCommands;
extern const char* const kExitStatus;
extern const char* const kFiles;
extern const char* const kSecurity;
extern const char* const kExamples;

}  // namespace docgen::prose
