/*
 * Reads, writes and deletes secrets through libsecret's asynchronous calls while looking
 * synchronous to the caller. Each operation builds an attribute table and passes a starter
 * function to run_async(), which blocks the calling thread until a result arrives or the wait is
 * given up. A null result means the call was abandoned; otherwise the matching finish function
 * turns it into a value or a GError, which failure() maps to the store's own error codes. A read
 * that finds nothing runs a second search to tell a locked entry from an absent one.
 */
#include "platform/credentials/secret_service_store.h"

#include <fmt/format.h>
#include <libsecret/secret.h>

#include <functional>
#include <memory>

namespace platform::credentials {
namespace {

const SecretSchema* schema() {
  // With SECRET_SCHEMA_NONE the schema name is part of every match, so changing it or an attribute
  // name would make entries already stored impossible to find. The row with the null name ends the
  // attribute list.
  static const SecretSchema kSchema = {
      "com.parvolen.app.Credential",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
  };
  return &kSchema;
}

struct HashTableDeleter {
  void operator()(GHashTable* table) const { g_hash_table_unref(table); }
};
using Attributes = std::unique_ptr<GHashTable, HashTableDeleter>;

// Points into the caller's strings, which outlive the call (libsecret copies what it keeps).
Attributes attributes(const std::string& service, const std::string& account) {
  // Created without destroy functions, so releasing the table never frees the borrowed strings.
  // The keys inserted here must be the attribute names the schema declares.
  Attributes table{g_hash_table_new(g_str_hash, g_str_equal)};
  g_hash_table_insert(table.get(), const_cast<char*>("service"), const_cast<char*>(service.c_str()));
  g_hash_table_insert(table.get(), const_cast<char*>("account"), const_cast<char*>(account.c_str()));
  return table;
}

struct ErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, ErrorDeleter>;

struct ObjectDeleter {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// Shared between the waiting caller and the completion callback, which may outlive the wait when a
// cancelled call never completes.
struct Completion {
  // Null until the call completes, which is what the wait loop and the callers test. Once set, it
  // owns one reference.
  GAsyncResult* result = nullptr;
  ~Completion() {
    if (result) g_object_unref(result);
  }
};

using Start = std::function<void(GCancellable*, GAsyncReadyCallback, gpointer)>;

struct Outcome {
  std::shared_ptr<Completion> completion;
  // Can be true together with a result: a call cancelled at the deadline usually still completes,
  // with an error.
  bool timed_out = false;
};

// Runs one asynchronous call on a private main context pushed for this thread, so concurrent callers
// and the shell's own main loop never see each other's callbacks.
Outcome run_async(const Start& start, std::chrono::milliseconds timeout) {
  GMainContext* context = g_main_context_new();
  // Has to come before start(): GIO delivers a completion to the context that was the thread's
  // default when the call began, and the loop below iterates only this one.
  g_main_context_push_thread_default(context);
  std::unique_ptr<GCancellable, ObjectDeleter> cancellable{g_cancellable_new()};

  auto completion = std::make_shared<Completion>();
  // The callback gets its own share of the completion on the heap, so if it runs after the wait
  // was given up it still writes into a living object.
  auto* box = new std::shared_ptr<Completion>(completion);
  start(
      cancellable.get(),
      [](GObject*, GAsyncResult* result, gpointer data) {
        // Takes the box back so that it is freed when the callback returns. The result needs a
        // reference of its own, because the one passed in is only lent for the duration of the
        // callback.
        std::unique_ptr<std::shared_ptr<Completion>> owned{static_cast<std::shared_ptr<Completion>*>(data)};
        (*owned)->result = G_ASYNC_RESULT(g_object_ref(result));
      },
      box);

  Outcome outcome{completion, false};
  bool gave_up = false;
  struct Timers {
    GCancellable* cancellable;
    Outcome* outcome;
    bool* gave_up;
  } timers{cancellable.get(), &outcome, &gave_up};

  auto attach = [&](std::chrono::milliseconds after, GSourceFunc tick) {
    GSource* source = g_timeout_source_new(static_cast<guint>(after.count()));
    g_source_set_callback(source, tick, &timers, nullptr);
    // Attached to the private context by hand, since g_timeout_add() would use the global default
    // context, which this loop does not run.
    g_source_attach(source, context);
    return source;
  };
  // The first deadline only cancels and lets the loop go on, so that the call can still report its
  // end. With a timeout of 5000 ms, this fires after 5 s and the second timer gives up after 7 s.
  GSource* cancel_timer = attach(timeout, [](gpointer p) -> gboolean {
    auto* t = static_cast<Timers*>(p);
    t->outcome->timed_out = true;
    g_cancellable_cancel(t->cancellable);
    return G_SOURCE_REMOVE;
  });
  // After cancelling, the call normally completes at once with G_IO_ERROR_CANCELLED; a prompt that
  // ignores the cancellation is abandoned after this grace.
  GSource* give_up_timer = attach(timeout + std::chrono::seconds(2), [](gpointer p) -> gboolean {
    *static_cast<Timers*>(p)->gave_up = true;
    return G_SOURCE_REMOVE;
  });
  while (!completion->result && !gave_up) g_main_context_iteration(context, TRUE);
  // Both timers point at locals of this function, so they must be gone before it returns, whether
  // they fired or not. Destroying detaches a source from the context; the unref drops the
  // creator's reference.
  g_source_destroy(cancel_timer);
  g_source_unref(cancel_timer);
  g_source_destroy(give_up_timer);
  g_source_unref(give_up_timer);
  // Undoes the push on the same thread. Without it, later asynchronous calls from this thread
  // would report to a context that nobody iterates.
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
  return outcome;
}

// The order of the tests matters. A call cancelled by the timer ends with an error in the
// G_IO_ERROR domain, which would read as unavailable if the timeout were not tested first. That
// first test also catches a null error before it is dereferenced.
Error failure(std::string_view action, std::string_view account, const GError* error, bool timed_out,
              std::chrono::milliseconds timeout) {
  const std::string what = fmt::format("Could not {} the credential \"{}\"", action, account);
  if (timed_out || !error) {
    // The division is by 1000.0 because count() is an integer: 1500 ms reads as 1.5 seconds, not
    // 1.
    return {Errc::timed_out,
            fmt::format("{}: the system's credential store did not answer within {} seconds (the keyring may "
                        "be locked and waiting for its password).",
                        what, timeout.count() / 1000.0)};
  }
  const std::string message = error->message ? error->message : "unknown error";
  if (error->domain == SECRET_ERROR && error->code == SECRET_ERROR_IS_LOCKED) {
    return {Errc::locked, fmt::format("{}: the system's keyring is locked ({}).", what, message)};
  }
  // Compares domains only, so any D-Bus or I/O error counts as unavailable, whatever its code.
  if (error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR) {
    return {Errc::unavailable,
            fmt::format("{}: no Secret Service is reachable on the session bus ({}); secrets are only kept "
                        "in the system's credential store.",
                        what, message)};
  }
  return {Errc::failed, fmt::format("{}: the system's credential store refused the request ({}).", what, message)};
}

// Reports any matching entry, locked or not; it means "locked" only because get() asks after a
// lookup that found nothing and raised no error. It waits on its own full timeout, so with 5 s one
// get() can block for up to about 14 s, twice 5 s plus the 2 s grace.
bool locked_entry_exists(GHashTable* attrs, std::chrono::milliseconds timeout) {
  auto outcome = run_async(
      [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
        secret_password_searchv(schema(), attrs, SECRET_SEARCH_ALL, cancellable, callback, data);
      },
      timeout);
  if (!outcome.completion->result) return false;
  GError* raw_error = nullptr;
  GList* found = secret_password_search_finish(outcome.completion->result, &raw_error);
  GErrorPtr error{raw_error};
  const bool any = found != nullptr;
  // The finish call hands over the list and a reference to each item. No match is a null list,
  // which is fine to free.
  g_list_free_full(found, g_object_unref);
  return any;
}

}  // namespace

SecretServiceStore::SecretServiceStore(std::chrono::milliseconds timeout) : timeout_(timeout) {}

std::expected<std::string, Error> SecretServiceStore::get(std::string_view service, std::string_view account) {
  // Owned copies, because a string_view need not end in a null character and libsecret takes C
  // strings. They must outlive attrs, which points into them.
  const std::string service_text(service), account_text(account);
  auto attrs = attributes(service_text, account_text);
  auto outcome =
      run_async([&](GCancellable* cancellable, GAsyncReadyCallback callback,
                    gpointer data) { secret_password_lookupv(schema(), attrs.get(), cancellable, callback, data); },
                timeout_);
  if (!outcome.completion->result) return std::unexpected(failure("read", account, nullptr, true, timeout_));

  // GLib expects the error slot to be null on entry and fills it only on failure. It is wrapped
  // after the finish call, since wrapping it earlier would capture the null.
  GError* raw_error = nullptr;
  gchar* secret = secret_password_lookup_finish(outcome.completion->result, &raw_error);
  GErrorPtr error{raw_error};
  if (error) return std::unexpected(failure("read", account, error.get(), outcome.timed_out, timeout_));
  if (!secret) {
    // A lookup answers nothing for an entry of a locked keyring (its unlock prompt cannot be shown, or is
    // dismissed): only a search that includes locked items tells that from an absent entry.
    if (locked_entry_exists(attrs.get(), timeout_)) {
      return std::unexpected(Error{Errc::locked, fmt::format("Could not read the credential \"{}\": the system's "
                                                             "keyring is locked; unlock it and try again.",
                                                             account)});
    }
    return std::unexpected(Error{Errc::not_found, fmt::format("No credential \"{}\" is stored.", account)});
  }
  // Copied before the release, as secret_password_free() wipes libsecret's buffer.
  std::string value(secret);
  secret_password_free(secret);
  return value;
}

std::expected<void, Error> SecretServiceStore::set(std::string_view service, std::string_view account,
                                                   std::string_view secret) {
  const std::string service_text(service), account_text(account), secret_text(secret);
  // The label is what keyring managers display. Lookups go by the attributes, so its wording can
  // change without losing entries.
  const std::string label = fmt::format("{} {}", service, account);
  auto attrs = attributes(service_text, account_text);
  auto outcome = run_async(
      [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
        // Storing with attributes that match an existing item updates that item, which is how
        // set() replaces a secret without removing it first.
        secret_password_storev(schema(), attrs.get(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret_text.c_str(),
                               cancellable, callback, data);
      },
      timeout_);
  if (!outcome.completion->result) return std::unexpected(failure("save", account, nullptr, true, timeout_));

  GError* raw_error = nullptr;
  const bool stored = secret_password_store_finish(outcome.completion->result, &raw_error);
  GErrorPtr error{raw_error};
  if (!stored || error) return std::unexpected(failure("save", account, error.get(), outcome.timed_out, timeout_));
  return {};
}

std::expected<void, Error> SecretServiceStore::remove(std::string_view service, std::string_view account) {
  const std::string service_text(service), account_text(account);
  auto attrs = attributes(service_text, account_text);
  auto outcome =
      run_async([&](GCancellable* cancellable, GAsyncReadyCallback callback,
                    gpointer data) { secret_password_clearv(schema(), attrs.get(), cancellable, callback, data); },
                timeout_);
  // This error says only that no answer came in time, not whether the entry is still there.
  // Repeating the call is harmless, since deleting an absent entry succeeds.
  if (!outcome.completion->result) return std::unexpected(failure("delete", account, nullptr, true, timeout_));

  GError* raw_error = nullptr;
  // FALSE without an error means there was nothing to delete, which is no failure.
  secret_password_clear_finish(outcome.completion->result, &raw_error);
  GErrorPtr error{raw_error};
  if (error) return std::unexpected(failure("delete", account, error.get(), outcome.timed_out, timeout_));
  return {};
}

}  // namespace platform::credentials
