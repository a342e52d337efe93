// Named resource values and the directory they are read from.
#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

// Raised when a named value exists but cannot be read as text.
struct ResourceError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// The data folder of an installed package, or empty when the program runs
// from anywhere else (a build's run folder, a copied folder). The package
// keeps it at a fixed place beside the executable's folder.
QString package_data_dir();
QString package_data_dir(const QString& executable_dir);

// `relative_path` joined onto the resource base: the package data folder when
// there is one, else the absolute working directory at this call. Separators
// inside `relative_path` are kept; nothing is normalised or tested.
QString resource_path(const QString& relative_path);

// The text of "resources/{name}": decoded in the system's code page, CR LF
// and lone CR turned into LF, LF and blank stripped from both ends. Absent
// when nothing exists there; ResourceError when something exists but cannot
// be read as text (a folder, no access, undecodable bytes).
std::optional<QString> value(const QString& name);

// The value `version`, or "?" when it is absent or empty.
QString version_text();
