/*
 * Moves backup documents over HTTP: a restore comes in through begin_upload and a backup goes out
 * through serve_document. For a restore the connection is taken from the server, a thread copies
 * the body to a file, and the main loop then starts the restore and writes the reply by hand. For
 * a download the message is paused while the service builds the document, then sent in pieces,
 * each written chunk asking for the next one. Shared pointers hold the state of a transfer across
 * these callbacks, while the BackupService is held by plain pointer and must outlive them.
 */
#include "http_backup_routes.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

#include "gobject_ptr.h"
#include "ipc_reply.h"
#include "json_text.h"

namespace pos::http_backup {
namespace {

constexpr std::size_t kChunk = 1u << 20;
constexpr const char* kDownloadKey = "pos-backup-download";

std::string query_value(GHashTable* query, const char* name) {
    if (!query) return {};
    const auto* value = static_cast<const char*>(g_hash_table_lookup(query, name));
    return value ? value : "";
}

void respond_json(SoupServerMessage* msg, unsigned status, const json& body) {
    const std::string text = dump_json(body);
    auto* headers = soup_server_message_get_response_headers(msg);
    soup_message_headers_replace(headers, "Cache-Control", "no-store");
    soup_server_message_set_status(msg, status, nullptr);
    soup_server_message_set_response(msg, "application/json", SOUP_MEMORY_COPY, text.data(), text.size());
}

// --- the upload of a restore ---------------------------------------------------------------------

// A restore whose connection was taken from the server after its headers: the body is read in large
// blocks on a thread of its own into a file (the server's own reading goes a few kilobytes at a
// time), the document restored, and the answer written on the connection.
struct Upload {
    BackupService* service = nullptr;
    std::string id;
    GObjectPtr<GIOStream> stream;
    std::uint64_t length = 0;
    UniqueFd file;
    // Empty while all is well; once set, the restore is skipped and this text is the answer.
    std::string error;
};

// Reads the body into the file; the reason when it cannot.
std::string receive(Upload& upload) {
    std::vector<char> buffer(kChunk);
    GInputStream* in = g_io_stream_get_input_stream(upload.stream.get());
    // Each read asks for no more than what is left of the stated length, since the client may keep
    // the connection open and a read beyond the body would wait.
    for (std::uint64_t got = 0; got < upload.length;) {
        GError* raw = nullptr;
        const gssize n = g_input_stream_read(in, buffer.data(),
                                             static_cast<gsize>(std::min<std::uint64_t>(buffer.size(), upload.length - got)),
                                             nullptr, &raw);
        GErrorPtr error(raw);
        if (n < 0) return std::string("cannot read the uploaded backup: ") + error->message;
        if (n == 0) return "the uploaded backup ended early";
        // write may take only part of the block, so the rest is offered again from done onwards.
        for (gssize done = 0; done < n;) {
            const ssize_t w = ::write(upload.file.get(), buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR) continue;
            if (w < 0) return std::string("cannot keep the uploaded backup: ") + std::strerror(errno);
            done += w;
        }
        got += static_cast<std::uint64_t>(n);
    }
    return {};
}

// Writes the answer as a whole HTTP response on the taken connection and closes it.
void answer_upload(std::shared_ptr<Upload> upload, Answer&& answer) {
    // The status line says 200 for failures as well; success or failure is told by the body alone.
    // Content-Length relies on reply.size() matching the sum of the parts.
    const IpcReplyBytes reply = ipc_reply(std::move(answer));
    std::string text = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nCache-Control: no-store\r\n"
                       "X-Content-Type-Options: nosniff\r\nConnection: close\r\nContent-Length: " +
                       std::to_string(reply.size()) + "\r\n\r\n";
    for (GBytes* part : reply.parts) {
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(part, &size));
        text.append(data, size);
    }
    GOutputStream* out = g_io_stream_get_output_stream(upload->stream.get());
    g_output_stream_write_all(out, text.data(), text.size(), nullptr, nullptr, nullptr);
    g_io_stream_close(upload->stream.get(), nullptr, nullptr);
}

// --- the download of a document --------------------------------------------------------------------

struct Download {
    BackupService* service = nullptr;
    std::string id;
    SoupServerMessage* msg = nullptr;  // referenced until it is finished
    std::optional<BackupService::Document> document;
    std::uint64_t sent = 0;
    // Set when the message has ended; from then on msg must not be touched.
    bool finished = false;
    // Set by wrote-body, so a connection lost midway leaves it false.
    bool whole = false;
};

// Hands the next megabyte of the file to the connection; the last one completes the body.
void send_next(Download& d) {
    SoupMessageBody* body = soup_server_message_get_response_body(d.msg);
    if (d.sent < d.document->bytes) {
        // A document of 2,621,440 bytes goes out as two pieces of 1,048,576 and a last one of
        // 524,288. An empty one skips this block and is completed at once.
        const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(kChunk, d.document->bytes - d.sent));
        auto* buffer = static_cast<char*>(g_malloc(want));
        std::size_t got = 0;
        while (got < want) {
            // pread takes its position from sent and got, so the descriptor's own offset does not
            // matter. An end of file or error after some bytes still sends those bytes.
            const ssize_t n = ::pread(d.document->file.get(), buffer + got, want - got, static_cast<off_t>(d.sent + got));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        if (got == 0) {
            // The file cannot be read: end the connection so the download shows as failed, not whole.
            g_free(buffer);
            if (GIOStream* stream = soup_server_message_steal_connection(d.msg)) {
                g_io_stream_close(stream, nullptr, nullptr);
                g_object_unref(stream);
            }
            return;
        }
        // libsoup takes ownership of the buffer here, so it must not be freed below.
        soup_message_body_append(body, SOUP_MEMORY_TAKE, buffer, got);
        d.sent += got;
    }
    if (d.sent >= d.document->bytes) soup_message_body_complete(body);
    // Releases the pause set in serve_document the first time, and later the one libsoup enters
    // when it has no chunk to write.
    soup_server_message_unpause(d.msg);
}

void start_sending(Download& d) {
    auto* headers = soup_server_message_get_response_headers(d.msg);
    const BackupService::Document& doc = *d.document;
    for (const auto& [name, value] : BackupService::download_headers(doc))
        soup_message_headers_replace(headers, name.c_str(), value.c_str());
    soup_message_headers_set_content_length(headers, static_cast<goffset>(doc.bytes));
    // Chunks already written are dropped, so a large backup does not pile up in memory.
    soup_message_body_set_accumulate(soup_server_message_get_response_body(d.msg), FALSE);
    soup_server_message_set_status(d.msg, 200, nullptr);
    // The plain address &d stays valid because the message's own data holds the state as long as
    // the message lives.
    g_signal_connect(d.msg, "wrote-chunk", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
                         auto* download = static_cast<Download*>(data);
                         if (!download->finished) send_next(*download);
                     }),
                     &d);
    g_signal_connect(d.msg, "wrote-body", G_CALLBACK(+[](SoupServerMessage*, gpointer data) {
                         static_cast<Download*>(data)->whole = true;
                     }),
                     &d);
    send_next(d);
}

}  // namespace

void begin_upload(SoupServerMessage* msg, BackupService& service) {
    SoupMessageHeaders* headers = soup_server_message_get_request_headers(msg);
    // A body of unstated length is refused by the server itself.
    if (soup_message_headers_get_encoding(headers) != SOUP_ENCODING_CONTENT_LENGTH) return;
    auto upload = std::make_shared<Upload>();
    upload->service = &service;
    upload->length = static_cast<std::uint64_t>(soup_message_headers_get_content_length(headers));
    if (GUri* uri = soup_server_message_get_uri(msg); uri && g_uri_get_query(uri)) {
        const GHashTablePtr query(soup_form_decode(g_uri_get_query(uri)));
        upload->id = BackupService::work_id(query_value(query.get(), "id"));
    }
    upload->stream.reset(soup_server_message_steal_connection(msg));
    if (!upload->stream) return;
    // A failure here only fills error; the thread below then skips the reading and passes the
    // error on as the answer.
    upload->file = service.upload_file(upload->error);
    std::thread([upload] {
        if (upload->error.empty()) upload->error = receive(*upload);
        // The restore and the reply run on the main loop, and the captured shared pointer keeps
        // the upload alive there after the thread has ended.
        run_on_main([upload] {
            if (!upload->error.empty()) return answer_upload(upload, Answer::failure(upload->error));
            upload->service->restore(std::move(upload->file), upload->id,
                                     [upload](Answer answer) { answer_upload(upload, std::move(answer)); });
        });
    }).detach();
}

void serve_restore(SoupServerMessage* msg, GHashTable*, BackupService&) {
    // Every admitted restore is taken over from its headers; one that gets here was not admitted.
    respond_json(msg, 400, json{{"ok", false}, {"error", "a restore must state the length of its document"}});
}

void serve_document(SoupServerMessage* msg, GHashTable* query, BackupService& service) {
    auto state = std::make_shared<Download>();
    state->service = &service;
    state->id = BackupService::work_id(query_value(query, "id"));
    state->msg = msg;
    // The message keeps the download's state for as long as it lives; it is kept until finished.
    g_object_set_data_full(G_OBJECT(msg), kDownloadKey, new std::shared_ptr<Download>(state),
                           [](gpointer p) { delete static_cast<std::shared_ptr<Download>*>(p); });
    // This reference keeps msg usable during the build and is released exactly once, in the
    // finished handler guarded by its flag.
    g_object_ref(msg);
    g_signal_connect(msg, "finished", G_CALLBACK(+[](SoupServerMessage* m, gpointer data) {
                         auto* download = static_cast<Download*>(data);
                         if (download->finished) return;
                         download->finished = true;
                         // A failed build has no document and has already been reported by its
                         // callback, so it is not reported again here.
                         if (download->document)
                             download->service->download_ended(download->id, download->whole ? &*download->document : nullptr,
                                                               "the download was interrupted");
                         g_object_unref(m);
                     }),
                     state.get());
    // Without the pause the server would send a response as soon as this handler returns, before
    // the document exists.
    soup_server_message_pause(msg);
    service.build_document(query_value(query, "date"), state->id,
                           [state](std::optional<BackupService::Document> document, std::string error) {
                               // The client may have gone during the build; the message was then
                               // released and only the shared state remains.
                               if (state->finished) return;
                               if (!document) {
                                   state->service->download_ended(state->id, nullptr, error);
                                   respond_json(state->msg, 500, json{{"ok", false}, {"error", error}});
                                   soup_server_message_unpause(state->msg);
                                   return;
                               }
                               state->document = std::move(document);
                               start_sending(*state);
                           });
}

}  // namespace pos::http_backup
