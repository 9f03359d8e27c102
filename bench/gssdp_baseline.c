/* A plain GSSDP client for the search benchmark, in the place of
 * gssdp-discover (Debian 12's gssdp-tools ships only the sniffer): it browses
 * for a target from one interface for some seconds and prints how many
 * different devices (UUIDs) answered, as "found N".
 *
 *   gssdp_baseline -i IFACE [-n SECONDS] [-t TARGET]
 *
 * Run it only inside a network namespace of a lab. */
#include <libgssdp/gssdp.h>
#include <stdio.h>
#include <string.h>

static GHashTable* devices;

static void on_available(GSSDPResourceBrowser* browser, const char* usn, GList* locations,
                         gpointer data) {
    (void)browser;
    (void)locations;
    (void)data;
    char* uuid = g_strdup(usn);
    char* end = strstr(uuid, "::");
    if (end != NULL) *end = '\0';
    g_hash_table_add(devices, uuid);
}

static gboolean on_timeout(gpointer loop) {
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
    char* iface = NULL;
    int seconds = 3;
    char* target = g_strdup("upnp:rootdevice");
    GOptionEntry entries[] = {
        {"interface", 'i', 0, G_OPTION_ARG_STRING, &iface, "network interface", "IFACE"},
        {"timeout", 'n', 0, G_OPTION_ARG_INT, &seconds, "seconds to browse", "N"},
        {"target", 't', 0, G_OPTION_ARG_STRING, &target, "search target", "ST"},
        {NULL, 0, 0, 0, NULL, NULL, NULL}};
    GError* error = NULL;
    GOptionContext* options = g_option_context_new("- count SSDP devices");
    g_option_context_add_main_entries(options, entries, NULL);
    if (!g_option_context_parse(options, &argc, &argv, &error) || iface == NULL) {
        fprintf(stderr, "gssdp_baseline: %s\n", error ? error->message : "-i IFACE is required");
        return 2;
    }
    g_option_context_free(options);

    GSSDPClient* client = gssdp_client_new_full(iface, NULL, 0, GSSDP_UDA_VERSION_1_0, &error);
    if (client == NULL) {
        fprintf(stderr, "gssdp_baseline: %s\n", error->message);
        return 1;
    }
    devices = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, NULL);
    GSSDPResourceBrowser* browser = gssdp_resource_browser_new(client, target);
    g_signal_connect(browser, "resource-available", G_CALLBACK(on_available), NULL);
    gssdp_resource_browser_set_active(browser, TRUE);

    GMainLoop* loop = g_main_loop_new(NULL, FALSE);
    g_timeout_add_seconds((guint)seconds, on_timeout, loop);
    g_main_loop_run(loop);

    printf("found %u\n", g_hash_table_size(devices));
    g_object_unref(browser);
    g_object_unref(client);
    g_main_loop_unref(loop);
    g_hash_table_unref(devices);
    g_free(target);
    g_free(iface);
    return 0;
}
