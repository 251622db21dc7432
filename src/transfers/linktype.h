#pragma once

// The kinds of share link a cloud element can hand out: its existing web link, or a link that
// lets anyone with it view, edit or comment.
enum class LinkType { get, sharedViewer, sharedEditor, sharedCommenter };
