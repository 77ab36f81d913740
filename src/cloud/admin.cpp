/*
 * Runs one administrative command against the cloud's database and writes its result to a stream.
 * run_admin finds the command's form, parses the words and options against it, and only then opens
 * the store and hands both to dispatch, which carries the command out. Mistakes in the command
 * line travel as Usage and end with the command list and code 2; other failures travel as standard
 * exceptions and end with code 1. A new command therefore needs an entry in form_of, a branch in
 * dispatch and a line in kAdminUsage.
 */
#include "admin.h"

#include <sodium.h>

#include <cmath>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "store.h"
#include "update_signature.h"

namespace pos::cloud {

const char* const kAdminUsage = R"(commands:
  create-account [--name NAME] [--key KEY]      create an account; prints its key
  disable-account KEY | enable-account KEY
  list-accounts
  issue-device-token KEY [--label LABEL]        prints a token for the setting device_token
  list-device-tokens KEY                        each token's id, label, when issued and withdrawn
  withdraw-device-token KEY ID                  the till holding it is refused from then on
  issue-otp KEY                                 prints a one-time code and tells the shop's open windows
  send-command KEY TYPE [PAYLOAD_JSON]          e.g. send-command KEY open_shift '{"opening_balance":250}'
  set-gold-price PRICE [--source SOURCE]        price of one gram of 24-carat gold
  publish-update --version V --platform P --file PACKAGE --signature PACKAGE.minisig
                 --public-key KEY.pub [--notes TEXT] [--force] [--grace-hours H]
  list-devices KEY
  list-outbox [KEY]
)";

namespace {

// Thrown for a wrong command line. It does not derive from std::exception, so run_admin's two
// handlers cannot mix it up with a failure of the work itself.
struct Usage {
    std::string text;
};

// A command's positional words and --options: each option it knows takes a value, each flag
// none; an option it does not know, or more words than it takes, is refused.
struct Args {
    std::vector<std::string> words;
    std::map<std::string, std::string> options;

    // args[0] is the command's name and must be there: it is used in the messages, and parsing
    // starts after it. Too many words are refused here; too few are noticed later, when word()
    // asks for one that is missing.
    Args(const std::vector<std::string>& args, std::size_t max_words, const std::vector<std::string>& known,
         const std::vector<std::string>& flags) {
        auto among = [](const std::vector<std::string>& list, const std::string& a) {
            return std::find(list.begin(), list.end(), a) != list.end();
        };
        for (size_t i = 1; i < args.size(); ++i) {
            const std::string& a = args[i];
            // Two leading dashes make an option, so a word such as -5 still counts as positional.
            if (a.rfind("--", 0) != 0) {
                if (words.size() == max_words) throw Usage{args[0] + " does not take \"" + a + "\""};
                words.push_back(a);
                continue;
            }
            if (among(flags, a)) {
                // The value is a mere marker; publish tests whether the flag is present.
                options[a] = "1";
                continue;
            }
            if (!among(known, a)) throw Usage{args[0] + " has no option " + a};
            if (i + 1 >= args.size()) throw Usage{a + " needs a value"};
            // The next argument is the value whatever it looks like, even if it starts with two
            // dashes, and the loop steps over it. An option given twice keeps its last value.
            options[a] = args[++i];
        }
    }
    // `what` is the name shown to the user: send-command with a key alone reports "missing TYPE".
    std::string word(size_t i, const char* what) const {
        if (i >= words.size()) throw Usage{std::string("missing ") + what};
        return words[i];
    }
    // The fallback is for an option that was not given; one given as empty text comes back empty.
    std::string option(const char* name, const std::string& fallback = "") const {
        auto it = options.find(name);
        return it == options.end() ? fallback : it->second;
    }
    // Unlike option(), treats an empty value as missing.
    std::string required(const char* name) const {
        auto it = options.find(name);
        if (it == options.end() || it->second.empty()) throw Usage{std::string("missing ") + name};
        return it->second;
    }
};

std::string read_file(const std::string& path) {
    // Binary mode keeps the bytes as they are on disk; the signature is checked over exactly these
    // bytes.
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path);
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
}

// Turns a key into the account's id for commands that need a live account. Disabling and enabling
// go to the store directly, since a disabled account is not found here.
std::int64_t account_or_fail(Store& store, const std::string& key) {
    auto account = store.active_account(key);
    if (!account) throw std::runtime_error("unknown or disabled account key");
    return *account;
}

std::string base64(const std::string& data) {
    // The length libsodium gives includes a terminating NUL: 3 bytes need 5, of which 4 are text.
    // The NUL is cut off below.
    std::string out(sodium_base64_ENCODED_LEN(data.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(data.data()), data.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

// Checks everything before it stores anything, so an argument, file or signature that fails leaves
// the store without the package.
int publish(Store& store, const Args& a, std::ostream& out) {
    const std::string version = a.required("--version");
    if (!compare_versions(version, "0.0.0")) throw std::runtime_error("\"" + version + "\" is not a version (1.4.0)");
    const std::string platform = a.required("--platform");
    // 1 to 64 characters, lower-case letters, digits, _ and -; required() has already refused an
    // empty name.
    if (platform.size() > 64 || platform.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_-") != std::string::npos)
        throw std::runtime_error("the platform is a name such as linux-x86_64 or windows-x86_64");
    const std::string package = read_file(a.required("--file"));
    const std::string signature = read_file(a.required("--signature"));
    std::string key_text = a.required("--public-key");
    // The option may hold a path or the key's text itself. If a file of that name opens, its
    // contents are used; if not, the text is parsed as given.
    if (std::ifstream probe(key_text); probe) key_text = read_file(key_text);
    std::string error;
    auto key = parse_minisign_public_key(key_text, error);
    if (!key) throw std::runtime_error("the public key: " + error);
    // What the shops will check before installing is checked before publishing.
    if (std::string why = verify_minisign(*key, package, signature); !why.empty())
        throw std::runtime_error("not published: " + why);
    double grace = 0;
    if (const std::string g = a.option("--grace-hours"); !g.empty()) {
        char* end = nullptr;
        grace = std::strtod(g.c_str(), &end);
        // The whole text must be a number: 1.5 passes, while 12h stops before its end and is
        // refused. strtod also reads inf and nan, which isfinite turns away. Without the option
        // the grace stays 0.
        if (!end || *end || !std::isfinite(grace) || grace < 0) throw std::runtime_error("--grace-hours must be 0 or more");
    }
    // The signature was checked as read from its file and is stored in base64.
    store.publish_package(version, platform, a.option("--notes"), a.options.count("--force") > 0, grace, package,
                          base64(signature));
    out << "published " << version << " for " << platform << " (" << package.size() << " bytes)\n";
    return 0;
}

// What each command takes: how many words, which options with a value, which flags.
struct Form {
    // The most words the command accepts, not the number it needs: send-command allows 3 with its
    // payload optional, and list-outbox allows 1 but runs without any.
    std::size_t words;
    std::vector<std::string> options, flags;
};

// The map is static, so the reference stays valid after the return. An unknown command is refused
// here, before a database is opened.
const Form& form_of(const std::string& command) {
    static const std::map<std::string, Form> forms = {
        {"create-account", {0, {"--name", "--key"}, {}}},
        {"disable-account", {1, {}, {}}},
        {"enable-account", {1, {}, {}}},
        {"list-accounts", {0, {}, {}}},
        {"issue-device-token", {1, {"--label"}, {}}},
        {"list-device-tokens", {1, {}, {}}},
        {"withdraw-device-token", {2, {}, {}}},
        {"issue-otp", {1, {}, {}}},
        {"send-command", {3, {}, {}}},
        {"set-gold-price", {1, {"--source"}, {}}},
        {"publish-update",
         {0, {"--version", "--platform", "--file", "--signature", "--public-key", "--notes", "--grace-hours"}, {"--force"}}},
        {"list-devices", {1, {}, {}}},
        {"list-outbox", {1, {}, {}}},
    };
    auto it = forms.find(command);
    if (it == forms.end()) throw Usage{"unknown command: " + command};
    return it->second;
}

int dispatch(Store& store, const std::string& command, const Args& a, std::ostream& out) {
    if (command == "create-account") {
        std::string key = a.option("--key");
        if (key.empty()) key = random_key();
        // Applies to a key given by hand as well as to a random one.
        if (key.size() < 8 || key.size() > 200) throw std::runtime_error("an account key has 8 to 200 characters");
        // The change to upper case comes before the lookup and the insert, so shop-ab12 is
        // checked, stored and printed as SHOP-AB12. The cast is needed because toupper is
        // undefined for negative characters.
        for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));  // shops type it in upper case
        // Finds active accounts alone. A disabled account with the same key gets past this and is
        // met by the insert below, which is why its DbError is reported as a disabled duplicate.
        if (store.active_account(key)) throw std::runtime_error("an account with this key exists already");
        try {
            store.create_account(key, a.option("--name"));
        } catch (const DbError&) {
            throw std::runtime_error("an account with this key exists already (disabled)");
        }
        out << key << "\n";
        return 0;
    }
    if (command == "disable-account" || command == "enable-account") {
        // The store's answer tells whether the key exists, for a disabled account as well, which
        // enabling depends on.
        if (!store.set_account_disabled(a.word(0, "KEY"), command == "disable-account"))
            throw std::runtime_error("unknown account key");
        out << (command == "disable-account" ? "disabled\n" : "enabled\n");
        return 0;
    }
    if (command == "list-accounts") {
        out << store.list_accounts().dump(2) << "\n";
        return 0;
    }
    if (command == "issue-device-token") {
        const std::int64_t account = account_or_fail(store, a.word(0, "KEY"));
        const std::string token = random_token();
        // Stored before it is printed, so a token that could not be saved is not handed out.
        store.add_device_token(account, token, a.option("--label"));
        out << token << "\n";
        return 0;
    }
    if (command == "list-device-tokens") {
        out << store.list_device_tokens(account_or_fail(store, a.word(0, "KEY"))).dump(2) << "\n";
        return 0;
    }
    if (command == "withdraw-device-token") {
        const std::int64_t account = account_or_fail(store, a.word(0, "KEY"));
        std::string id = a.word(1, "ID");
        // The id is put in lower case before the lookup, so one typed in capitals is looked up the
        // same way.
        for (char& c : id) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        switch (store.withdraw_device_token(account, id)) {
            case TokenWithdrawal::Withdrawn:
                out << "withdrawn\n";
                return 0;
            case TokenWithdrawal::AlreadyWithdrawn:
                throw std::runtime_error("the token " + id + " was withdrawn already");
            case TokenWithdrawal::NoSuchToken:
                // Leaves the switch for the error below it; the other two cases return or throw.
                break;
        }
        throw std::runtime_error("the account has no token " + id + " (list-device-tokens shows their ids)");
    }
    if (command == "issue-otp") {
        const std::int64_t account = account_or_fail(store, a.word(0, "KEY"));
        const std::string code = random_code();
        // The code is stored before the notice goes out, so a window that reacts at once finds it
        // in place. The notice says that a code was made but does not contain it.
        store.set_otp(account, code, OtpPolicy{});
        store.add_notice(account, json{{"type", "otp_generated"}});
        out << code << "\n";
        return 0;
    }
    if (command == "send-command") {
        const std::int64_t account = account_or_fail(store, a.word(0, "KEY"));
        const std::string type = a.word(1, "TYPE");
        if (type.size() > 64) throw std::runtime_error("the command type is longer than 64 characters");
        json payload = json::object();
        if (a.words.size() > 2) {
            // With exceptions turned off, bad JSON gives a discarded value, which is refused
            // together with valid JSON that is not an object, such as [1]. Without a payload the
            // command carries {}.
            payload = json::parse(a.words[2], nullptr, false);
            if (payload.is_discarded() || !payload.is_object())
                throw std::runtime_error("the payload must be a JSON object");
        }
        store.add_notice(account, json{{"type", "remote_command"}, {"command_type", type}, {"payload", payload}});
        out << "sent\n";
        return 0;
    }
    if (command == "set-gold-price") {
        const std::string text = a.word(0, "PRICE");
        char* end = nullptr;
        const double price = std::strtod(text.c_str(), &end);
        // The text must be a number to its last character, finite and above 0, so 85.5 passes and
        // 85.5g, inf and 0 do not.
        if (!end || *end || !std::isfinite(price) || price <= 0)
            throw std::runtime_error("the price must be a number above 0");
        store.set_gold_price(price, a.option("--source", "pos-cloud"));
        out << "gold price set\n";
        return 0;
    }
    if (command == "publish-update") return publish(store, a, out);
    if (command == "list-devices") {
        out << store.list_devices(account_or_fail(store, a.word(0, "KEY")), 6 * 60).dump(2) << "\n";
        return 0;
    }
    if (command == "list-outbox") {
        // Left empty when no key is given, and passed to the store like that; a key that is given
        // must belong to an active account.
        std::optional<std::int64_t> account;
        if (!a.words.empty()) account = account_or_fail(store, a.words[0]);
        out << store.list_outbox(account).dump(2) << "\n";
        return 0;
    }
    // Reached if a command has an entry in form_of but no branch above.
    throw Usage{"unknown command: " + command};
}

}  // namespace

// Gives the exit code: 0 when the command succeeded, 1 when it failed, 2 when the command line was
// wrong or empty. Results go to `out` and messages to `err`, so a printed key or token can be
// captured alone.
int run_admin(const std::string& database, const std::vector<std::string>& args, std::ostream& out,
              std::ostream& err) {
    if (args.empty()) {
        err << kAdminUsage;
        return 2;
    }
    try {
        // The command line is checked whole before the storage is opened (or created).
        const Form& form = form_of(args[0]);
        const Args a(args, form.words, form.options, form.flags);
        auto store = Store::open(database);
        return dispatch(*store, args[0], a, out);
    } catch (const Usage& u) {
        err << "pos-cloud admin: " << u.text << "\n" << kAdminUsage;
        return 2;
    } catch (const std::exception& e) {
        err << "pos-cloud admin: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace pos::cloud
