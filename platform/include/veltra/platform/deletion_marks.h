#pragma once

#include <QString>

// Deletion marks. Deleting a document leaves a mark of it in the collection beside its own, named with
// kDeletionMarksSuffix ("students" -> "students__deletions", "schools/S/inventory_items" ->
// "schools/S/inventory_items__deletions"), under the same id: of the fields the document held last only its
// school and the links the access rules read (documentsemantics::isDeletionMarkField), with "updatedAt" and
// "deletedAt" the time of the deletion, so that a reader that downloads the collection by time learns of the
// deletion with the same query and under the same access rules as the document, and nothing else of it.
// Writing the document again removes its mark. Only the stores write marks; marks of marks are never kept.
// Both back ends purge the marks older than the keep window (purgeDeletionMarks, deletion_mark_purge.h).
namespace veltra::platform::documentpath {

inline constexpr const char *kDeletionMarksSuffix = "__deletions";
// Marks older than this many days may be purged; a reader whose last look at a collection's marks is older
// reads the collection whole again.
inline constexpr int kDeletionMarksKeptDays = 90;

bool isDeletionMarksCollection(const QString &collectionPath);
// The collection of the marks of a collection's documents.
QString deletionMarksOf(const QString &collectionPath);
// The collection whose documents' marks a marks collection holds (the path itself when it holds none).
QString markedCollectionOf(const QString &marksCollectionPath);
// The path of a document's mark; empty for a document that is itself a mark.
QString deletionMarkPath(const QString &documentPath);

} // namespace veltra::platform::documentpath
