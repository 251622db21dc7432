#pragma once

// Every request of one Dropbox account (listings, changes, search, file operations, transfers).
class DropboxService
{
public:
};
