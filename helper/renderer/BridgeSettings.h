// The web addresses the bridge trusts, in one place: the packaged pages, the
// product's cloud-space site, the partner's live-streaming pages, and the
// container origin that the bridge script and the browser process's container
// use for their message protocol. The browser side must use the same origin.
#pragma once

namespace quorvel::renderer {

// The client's own packaged pages.
inline constexpr char kPackagedPagesPrefix[] = "app://";
// Host of the product's cloud-space site (whole site trusted).
inline constexpr char kCloudSpaceHost[] = "cspace.quorvel.com";
// Hosts of the partner's live-streaming pages (one path trusted).
inline constexpr char kLiveStreamingHost[] = "live.velcast.com";
inline constexpr char kLiveStreamingPreReleaseHost[] = "pre-live.velcast.com";
inline constexpr char kLiveStreamingPath[] = "/velcast/quorvel/";

// The origin of the desktop container in the page message protocol.
inline constexpr char kContainerOrigin[] = "app://desktop.quorvel";

}  // namespace quorvel::renderer
