/* A plain GSSDP client for the search benchmark, in the place of
 * gssdp-discover (Debian 12's gssdp-tools ships only the sniffer). It does
 * what `gssdp-discover -i IFACE -n SECONDS` does: browses for the target
 * (ssdp:all unless -t gives another) from one interface for some seconds and
 * prints every resource that becomes available or unavailable, as
 *
 *   resource available
 *     USN:      uuid:...::upnp:rootdevice
 *     Location: http://...
 *
 *   gssdp_baseline -i IFACE [-n SECONDS] [-t TARGET]
 *
 * Run it only inside a network namespace of a lab. */
#include <libgssdp/gssdp.h>
#include <stdio.h>

static void on_available(GSSDPResourceBrowser* browser, const char* usn, GList* locations,
                         gpointer data) {
    (void)browser;
    (void)data;
    g_print("resource available\n  USN:      %s\n", usn);
    for (GList* l = locations; l != NULL; l = l->next) g_print("  Location: %s\n", (char*)l->data);
}

static void on_unavailable(GSSDPResourceBrowser* browser, const char* usn, gpointer data) {
    (void)browser;
    (void)data;
    g_print("resource unavailable\n  USN:      %s\n", usn);
}

static gboolean on_timeout(gpointer loop) {
    g_main_loop_quit(loop);
    return G_SOURCE_REMOVE;
}

int main(int argc, char** argv) {
    char* iface = NULL;
    int seconds = 3;
    char* target = NULL;
    GOptionEntry entries[] = {
        {"interface", 'i', 0, G_OPTION_ARG_STRING, &iface, "network interface", "IFACE"},
        {"timeout", 'n', 0, G_OPTION_ARG_INT, &seconds, "seconds to browse", "N"},
        {"target", 't', 0, G_OPTION_ARG_STRING, &target, "search target (default: ssdp:all)", "ST"},
        {NULL, 0, 0, 0, NULL, NULL, NULL}};
    GError* error = NULL;
    GOptionContext* options = g_option_context_new("- browse for SSDP resources");
    g_option_context_add_main_entries(options, entries, NULL);
    if (!g_option_context_parse(options, &argc, &argv, &error) || iface == NULL) {
        fprintf(stderr, "gssdp_baseline: %s\n", error ? error->message : "-i IFACE is required");
        return 2;
    }
    g_option_context_free(options);
    if (target == NULL) target = g_strdup(GSSDP_ALL_RESOURCES);

    GSSDPClient* client = gssdp_client_new_full(iface, NULL, 0, GSSDP_UDA_VERSION_1_0, &error);
    if (client == NULL) {
        fprintf(stderr, "gssdp_baseline: %s\n", error->message);
        return 1;
    }
    GSSDPResourceBrowser* browser = gssdp_resource_browser_new(client, target);
    g_signal_connect(browser, "resource-available", G_CALLBACK(on_available), NULL);
    g_signal_connect(browser, "resource-unavailable", G_CALLBACK(on_unavailable), NULL);
    gssdp_resource_browser_set_active(browser, TRUE);

    GMainLoop* loop = g_main_loop_new(NULL, FALSE);
    g_timeout_add_seconds((guint)seconds, on_timeout, loop);
    g_main_loop_run(loop);

    g_object_unref(browser);
    g_object_unref(client);
    g_main_loop_unref(loop);
    g_free(target);
    g_free(iface);
    return 0;
}
