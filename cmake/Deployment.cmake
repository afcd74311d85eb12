# Build-time defaults of the deployment settings. Secrets (the archive password, the launch
# tokens) have no built-in value: they come from the settings file beside the executables.
set(KELRA_UPDATE_BASE_URL "http://127.0.0.1:8080" CACHE STRING "Default update server base URL (scheme and host, no trailing /)")
set(KELRA_NEWS_PAGE_URL "http://127.0.0.1:8080/" CACHE STRING "Default news page URL")
option(KELRA_SEND_BROWSER_USER_AGENT "Send the browser user-agent text on every request" ON)
option(KELRA_SKIP_LAUNCHER_SELF_UPDATE "Leave an out-of-date launcher as it is" OFF)
set(KELRA_LAUNCHER_VERSION "2001" CACHE STRING "The launcher's own version number, compared with last_version.ini")
