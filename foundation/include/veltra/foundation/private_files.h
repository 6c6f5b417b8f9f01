#pragma once

#include <QString>

// Files that the program and its back end write hold password hashes, session keys and every school's
// records: they are private to the user account that runs the program (files 0600, folders 0700).
namespace veltra::privatefiles {

// Makes every file and folder this process creates from now on private to its user (umask 077). Called
// first thing by the program, the back-end console and the tests.
void restrictNewFilesToOwner();

// Creates the folder (and its parents) when missing and makes the folder itself 0700.
bool ensurePrivateFolder(const QString &folder);

// Gives an existing file 0600 (a folder 0700) when this user owns it; a missing path is left alone.
void makePrivate(const QString &path);

} // namespace veltra::privatefiles
