// The parameter list of an image kernel's signature, and the input ports it declares. Needs only
// the Foundation values (the fuzz build compiles it on its own).
#pragma once

#include "TKValue.h"

#include <QString>
#include <QStringList>

#include <map>
#include <vector>

// One parameter as written: its type word and its name.
struct TKKernelSignatureParameter {
    QString name;
    QString type;
    bool operator==(const TKKernelSignatureParameter&) const = default;
};

// A kernel declares at most this many inputs (a sampler, colour or float one, a vector one per
// component), in as many parameters at most: the kernel language's bound.
inline constexpr qsizetype kKernelMaxInputs = 256;

// The parameter list of the function the kernel language takes as the entry: the first word
// "kernel" of the code (outside comments, strings and preprocessor lines), then the text from the
// next "(" to the next ")", each comment and string in it read as a blank. A text without that
// word gives the text between its first "(" and its first ")" (comments included). The list is
// split at ","; of each trimmed piece the first word is the type and the last the name (words are
// split at spaces and tabs, not at line breaks). Empty without a "(" followed later by a ")".
// The list stops after kKernelMaxInputs + 1 parameters: one more than that stands for a list past
// the bound.
std::vector<TKKernelSignatureParameter> TKKernelSignatureParameters(const QString& source);

// A vector parameter's component key: "name (X)" .. "name (W)" for 0..3, else empty.
QString TKKernelComponentInputKeyName(const QString& name, int index);

// The input keys in order and their attribute tables. A parameter of a type without a port
// (__table, integers, qualifiers, ...) adds nothing; a key that is already listed keeps its place
// and takes the later parameter's table.
struct TKKernelPortDefinitions {
    QStringList keys;
    std::map<QString, TKDictionaryPtr> attributes;
};
void TKKernelAppendPortDefinitions(const std::vector<TKKernelSignatureParameter>& parameters,
                                   TKKernelPortDefinitions& definitions);

// Whether a signature lies past the bound: more than kKernelMaxInputs parameters or inputs.
bool TKKernelSignatureExceedsBound(const std::vector<TKKernelSignatureParameter>& parameters,
                                   const TKKernelPortDefinitions& definitions);
