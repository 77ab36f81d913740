// pos-serve's own paths for backups, beside the IPC, so a document never passes through the page
// as one JSON value: GET /backup/document?date=&id= answers the document as a download, read from
// its file a megabyte at a time; POST /backup/restore?id= takes the document as the request body,
// written to a file as it arrives, restores it and answers as an IPC call does. Both are admitted by
// pos-serve's header check like /ipc; an admitted restore's connection is taken over right there.
#pragma once

#include <libsoup/soup.h>

#include "backup_service.h"

namespace pos::http_backup {

inline constexpr const char* kDocumentPath = "/backup/document";
inline constexpr const char* kRestorePath = "/backup/restore";

// Called from the header check of an admitted restore: takes the connection from the server, reads
// the body into a file on a thread of its own, restores it and answers on the connection.
void begin_upload(SoupServerMessage* msg, BackupService& service);

void serve_document(SoupServerMessage* msg, GHashTable* query, BackupService& service);
void serve_restore(SoupServerMessage* msg, GHashTable* query, BackupService& service);

}  // namespace pos::http_backup
