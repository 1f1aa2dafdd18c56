#!/usr/bin/env python3
"""A host of the offline-file library's JSON command service, in Python 3
with ctypes only (no compiled glue). It makes one round trip against a
cloud-drive server over HTTPS:

  start the service (which initialises the library); move the log to the
  given folder; log in; upload a file (printing its progress
  notifications); list the drive's root; download the file back through
  its share link and compare the bytes; delete it; check that its link now
  fails; log out; stop the service.

  service_host.py [--library PATH] <log folder> <server URL> <CA file>
                  <login name> <password|-> <user id>

The password may come from the environment variable KEM_PASSWORD when the
argument is "-". The user id names the user's own drive in the listing (the
server's account service gives it; the local file server prints it as
"user LOGIN ID"). --library names libkem_offlinefile.so (default: the
dynamic loader finds libkem_offlinefile.so.1). Exits with 0 when every step
passed. docs/service.md describes every command used here.
"""

import argparse
import ctypes
import filecmp
import json
import os
import sys
import time

TRANSFER_WAIT_S = 120
REPLY_WAIT_S = 60


SECRET_KEYS = ("pass_word", "access_token", "proxy_password", "client_priv_keypw", "access_code")


def masked(value):
    """The value as it may be printed: secrets replaced by "***"."""
    if isinstance(value, dict):
        return {k: ("***" if k in SECRET_KEYS and v else masked(v)) for k, v in value.items()}
    if isinstance(value, list):
        return [masked(v) for v in value]
    return value


class Service:
    """The four service functions, and the texts they carry."""

    def __init__(self, library):
        self.lib = ctypes.CDLL(library)
        self.lib.ServiceStartup.restype = ctypes.c_int
        self.lib.ServiceStartup.argtypes = []
        self.lib.ServiceShutDown.restype = None
        self.lib.ServiceShutDown.argtypes = []
        self.lib.RecvMsgImport.restype = None
        self.lib.RecvMsgImport.argtypes = [ctypes.c_char_p, ctypes.c_int]
        self.lib.SendMsgExport.restype = ctypes.c_bool
        self.lib.SendMsgExport.argtypes = [ctypes.POINTER(ctypes.c_void_p)]
        # A collected text was made with C++'s new[]; nothing the library
        # exports frees it, and free() is not its match. C++'s
        # operator delete[] (libstdc++'s _ZdaPv), which the library brings
        # along, is: looked up through the library's own handle.
        self.free_text = self.lib._ZdaPv
        self.free_text.restype = None
        self.free_text.argtypes = [ctypes.c_void_p]
        self.sno = 0
        self.results = {}      # file_handle -> "param" of its OFFLINE_E_EVT_RSP_RESULT
        self.progress = {}     # file_handle -> last printed tenth
        self.replies = []      # replies taken while waiting

    def start(self):
        return self.lib.ServiceStartup()

    def stop(self):
        self.lib.ServiceShutDown()

    def post(self, request):
        text = json.dumps(request).encode("utf-8")
        print(">>> " + json.dumps(masked(request)))
        # The service copies the bytes and then overwrites the buffer with zeros.
        buf = ctypes.create_string_buffer(text, len(text))
        self.lib.RecvMsgImport(buf, len(text))

    def take(self):
        """The oldest reply or notification, parsed, or None."""
        out = ctypes.c_void_p()
        if not self.lib.SendMsgExport(ctypes.byref(out)):
            return None
        try:
            return json.loads(ctypes.string_at(out.value).decode("utf-8"))
        finally:
            self.free_text(out)

    def note(self, text):
        """Handles a notification: progress is printed, results are kept."""
        param = text.get("param", {})
        handle = param.get("file_handle")
        if text.get("description") == "OFFLINE_E_EVT_PROG_RESULT":
            total, now = param["total"], param["now"]
            tenth = 10 if total == 0 else now * 10 // total
            if tenth > self.progress.get(handle, -1):
                self.progress[handle] = tenth
                print("   progress of handle %d: %d of %d bytes" % (handle, now, total))
        elif text.get("description") == "OFFLINE_E_EVT_RSP_RESULT":
            # The last text of this transfer: its handle may serve the next one.
            self.results[handle] = param
            self.progress.pop(handle, None)

    def wait(self, done, seconds):
        """Takes texts until done() holds or the time is up."""
        end = time.monotonic() + seconds
        while not done():
            if time.monotonic() > end:
                return False
            text = self.take()
            if text is None:
                time.sleep(0.01)
            elif "notify" in text:
                self.note(text)
            else:
                self.replies.append(text)
        return True

    def command(self, cmd, param=None):
        """Posts one command and returns its reply (None when none came).

        Commands 4, 6, 7 and 8 never echo "sno"; their reply is matched by
        "rsp". The service handles one command at a time, so the next reply
        with this "rsp" is this command's."""
        self.sno += 1
        request = {"cmd": cmd, "sno": self.sno}
        if param is not None:
            request["param"] = param
        self.replies = []
        self.post(request)
        found = []

        def done():
            for r in self.replies:
                if r.get("rsp") == cmd:
                    found.append(r)
                    return True
            return False

        if not self.wait(done, REPLY_WAIT_S):
            return None
        reply = found[0]
        print("<<< " + json.dumps(reply))
        return reply

    def transfer_result(self, handle):
        """Waits for the one result of a transfer (None when none came)."""
        if not self.wait(lambda: handle in self.results, TRANSFER_WAIT_S):
            return None
        return self.results.pop(handle)


def transfer_ok(result):
    """A transfer succeeded only when its code is 0 AND its HTTP status is
    2xx: a server that refuses answers code 0 with its status (404, 500...)."""
    status = result["filersp"]["status_code"]
    return result["code"] == 0 and 200 <= status <= 299


def describe(result):
    f = result["filersp"]
    return "code 0x%X, status %d%s" % (result["code"], f["status_code"],
                                       (", " + f["code_msg"]) if f["code_msg"] else "")


class Tour:
    def __init__(self, service):
        self.service = service
        self.failed = False

    def step(self, name):
        print("\n== " + name)

    def fail(self, why):
        print("   FAILED: " + why)
        self.failed = True
        return False

    def check(self, reply, what):
        if reply is None:
            return self.fail("no reply to " + what)
        if reply["result"] != 0:
            return self.fail("%s answered 0x%X" % (what, reply["result"] & 0xFFFFFFFF))
        return True

    def download(self, url, access_code, path):
        """Starts a download of a share link and returns its result."""
        reply = self.service.command(8, {"down_file_info": {
            "pcfile_path": path, "pcfile_down_url": url, "bdown_delete": 0, "buse_zvo_file": 0,
            # Every text member is required, the unused ones as "".
            "pplain_access": {"access_code": access_code, "pctype": "", "pcheight": "", "pcwidth": ""}}})
        if not self.check(reply, "kem_offlinefile_downloadfile"):
            return None
        result = self.service.transfer_result(reply["param"]["pcfile_handle"])
        if result is None:
            self.fail("no result within %d s" % TRANSFER_WAIT_S)
        return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--library", default="libkem_offlinefile.so.1")
    for name in ("log_folder", "url", "ca_file", "login", "password", "user_id"):
        parser.add_argument(name)
    args = parser.parse_args()
    password = os.environ.get("KEM_PASSWORD") if args.password == "-" else args.password
    if password is None:
        sys.exit("no password: KEM_PASSWORD is not set")

    log_folder = os.path.abspath(args.log_folder)
    original = os.path.join(log_folder, "service-host-notes.txt")
    back = os.path.join(log_folder, "service-host-notes.back")
    notes = b"A small file uploaded and downloaded again by the Python host.\n"
    with open(original, "wb") as f:
        f.write(notes)

    service = Service(args.library)
    tour = Tour(service)

    tour.step("start the service")
    started = service.start()
    if started != 0:
        tour.fail("ServiceStartup answered %d" % started)
        return 1
    # The service initialised the library itself (its log goes to ./kemlog);
    # command 2 moves the log to the host's folder.
    tour.check(service.command(2, {"en_level": 3, "log_file_size": 10, "pcfile_path": log_folder}),
               "kem_offlinefile_openlog")

    tour.step("log in")
    # Command 4 takes the user object under "log_file_size" (command 32
    # takes it under "user_info"). Every text member is required, even when
    # empty; numbers left out count as 0.
    login = {
        "pst_login_info": {
            "en_tls_mode": 2,
            "st_tls_para": {"ca_cert_path": args.ca_file, "client_cert_path": "", "client_cert_type": "",
                            "client_key_path": "", "client_key_kype": "", "client_priv_keypw": ""},
            "local_ip": "127.0.0.1", "time_out": 30, "try_connect_time_out": 10,
            "encry_trans": 1, "en_server_mode": 1,
            "https_ser_list": {"server_url": [{"host_ip": "127.0.0.1", "pc_url": args.url,
                                               "ui_host_port": 0, "en_tls_mode": 2}],
                               "ul_cnt": 1}},
        "log_file_size": {"login_name": args.login, "pass_word": password, "app_name": "",
                          "login_type": "", "device_type": "pc", "device_name": "service-host",
                          "device_os": "linux", "device_sn": "PY-HOST-0001", "device_version": "1.0.0"},
    }
    reply = service.command(4, login)
    logged_in = tour.check(reply, "kem_offlinefile_login")
    if reply is not None:
        print("   HTTP status of the login: %d" % reply["param"]["plogin_result"])

    uploaded = None
    if logged_in:
        tour.step("upload service-host-notes.txt")
        reply = service.command(6, {"up_file_info": {
            "file_path": original, "file_name": "service-host-notes.txt", "resume_file_id": "",
            "resume_up_url": "", "resume_down_url": "", "resume_md5": "", "resume_signature": "",
            "delete_file": 0, "use_zvo_file": 0, "file_type": "", "operation_token": "", "group_id": ""}})
        if tour.check(reply, "kem_offlinefile_uploadfile"):
            result = service.transfer_result(reply["param"]["pfile_handle"])
            if result is None:
                tour.fail("no result within %d s" % TRANSFER_WAIT_S)
            elif not transfer_ok(result):
                tour.fail(describe(result))
            else:
                uploaded = result["filersp"]
                print("   file id %s, share link %s" % (uploaded["file_id"], uploaded["url"]))
        # The handle was freed with the result: command 10 with it now would
        # answer 0x8006104 (or release a later transfer's handle).

    if uploaded is not None:
        tour.step("list the drive's root")
        # "limit" left out would be 0: no items.
        reply = service.command(22, {"offset": 0, "limit": 100, "folder_id": 0, "group_space_id": args.user_id})
        if tour.check(reply, "kem_offlinefile_listsubdirectory"):
            files = reply["param"].get("file_info") or []
            for f in files:
                print("   file %-24s id %d, %d bytes" % (f.get("name", ""), f["file_id"], f["size"]))
            if not any(f.get("name") == "service-host-notes.txt" and f["size"] == len(notes) for f in files):
                tour.fail("the upload is not listed with its size")

        tour.step("download service-host-notes.txt and compare")
        result = tour.download(uploaded["url"], uploaded["plain_access_code"], back)
        if result is not None:
            if not transfer_ok(result):
                tour.fail(describe(result))
            elif not filecmp.cmp(original, back, shallow=False):
                tour.fail("the bytes differ")
            else:
                print("   came back byte for byte")

        tour.step("delete service-host-notes.txt")
        tour.check(service.command(31, {"file_id": uploaded["file_id"]}), "kem_offlinefile_delete")

        tour.step("download the deleted file (must be refused)")
        if os.path.exists(back):
            os.remove(back)
        result = tour.download(uploaded["url"], uploaded["plain_access_code"], back)
        if result is not None:
            if transfer_ok(result):
                tour.fail("the download of a deleted file was taken for a success")
            else:
                print("   refused as it should be: " + describe(result))

    if logged_in:
        tour.step("log out")
        tour.check(service.command(5), "kem_offlinefile_logout")

    tour.step("stop the service")
    # The service ends after the command it handles and uninitialises the
    # library; no further text is posted or collected.
    service.stop()

    for path in (original, back):
        if os.path.exists(path):
            os.remove(path)
    print("\n" + ("the tour ended with failed steps" if tour.failed else "the tour ended: every step passed"))
    return 1 if tour.failed else 0


if __name__ == "__main__":
    sys.exit(main())
