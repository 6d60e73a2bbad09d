#pragma once
// The users whose calendar, time sheets or statistics the logged-in user may
// choose: the users he manages; with right 1024 on the root project and
// right 1 of the users part, every enabled user; with 1024 alone, the ERR
// message "No read access to user list." and the users he manages.
struct UserListData;
class WebRequest;

void ListChoosableUsers(WebRequest& request, UserListData& users);
