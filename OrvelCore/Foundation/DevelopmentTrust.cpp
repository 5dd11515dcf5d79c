/*
 * Adds one extra certificate authority to libsoup requests. loadDevelopmentTrust() reads it into a
 * database, and acceptDevelopmentCertificates() ties that database to a message's
 * "accept-certificate" signal. When the signal fires, acceptCertificate() checks the chain against
 * it. A null database means no extra trust, and no handler is connected.
 */
#include "OrvelCore/Foundation/DevelopmentTrust.h"

#include "OrvelCore/Foundation/Log.h"

namespace orvel {

GTlsDatabase* loadDevelopmentTrust(const std::optional<std::filesystem::path>& file)
{
    if (!file)
        return nullptr;
    GError* error = nullptr;
    GTlsDatabase* database = g_tls_file_database_new(file->c_str(), &error);
    if (!database) {
        Log::write("warn", "The trusted certificate file " + file->string() + " could not be read"
                               + (error ? std::string(": ") + error->message : std::string()) + ".");
        g_clear_error(&error);
    }
    return database;
}

namespace {

gboolean acceptCertificate(SoupMessage* message, GTlsCertificate* certificate, GTlsCertificateFlags, gpointer data)
{
    GUri* uri = soup_message_get_uri(message);
    const char* host = uri ? g_uri_get_host(uri) : nullptr;
    if (!host || !certificate)
        return FALSE;
    // Passing the host as the identity makes the check cover the name too: a certificate this
    // authority issued for another host is refused.
    GSocketConnectable* identity = g_network_address_new(host, static_cast<guint16>(g_uri_get_port(uri)));
    GError* error = nullptr;
    GTlsCertificateFlags flags =
        g_tls_database_verify_chain(G_TLS_DATABASE(data), certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER,
                                    identity, nullptr, G_TLS_DATABASE_VERIFY_NONE, nullptr, &error);
    g_object_unref(identity);
    const bool trusted = !error && flags == 0;
    g_clear_error(&error);
    return trusted;
}

} // namespace

void acceptDevelopmentCertificates(SoupMessage* message, GTlsDatabase* trust)
{
    if (!trust)
        return;
    // The handler holds its own reference to the database, released when the handler goes away, so
    // the caller may drop its own after this call.
    g_signal_connect_data(message, "accept-certificate", G_CALLBACK(acceptCertificate), g_object_ref(trust),
                          [](gpointer data, GClosure*) { g_object_unref(data); }, GConnectFlags(0));
}

} // namespace orvel
