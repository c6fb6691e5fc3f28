"""The service through kills, a database that goes away, TLS and browsers."""
import sqlite3
import ssl
import subprocess
import threading
import time
import uuid

from conftest import Client, wait_for

BOARD = "/v1/boards/HighScore"


def test_acknowledged_submissions_survive_sigkill(servers, store):
    s = servers(*store)
    tokens = [s.client().device() for _ in range(8)]
    acked = {}  # token -> (id, score, answer) of each 200
    lock = threading.Lock()

    def player(token, base):
        c = s.client()
        for k in range(10):
            id = str(uuid.uuid4())
            status, body, _ = c.submit(token, base + k * 7, id=id)
            if status == 200:
                with lock:
                    acked.setdefault(token, []).append((id, base + k * 7, body))
        c.close()

    threads = [threading.Thread(target=player, args=(t, 1000 * i)) for i, t in enumerate(tokens)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    s.kill()  # right after the last answer, no time to spare
    assert sum(len(v) for v in acked.values()) == 80

    again = servers(*store)
    c = again.client()
    for token, sent in acked.items():
        me = c.call("GET", BOARD + "/me", token=token)[1]
        assert me["score"] == max(score for _, score, _ in sent)
        for id, score, answer in sent:
            assert c.submit(token, score, id=id)[1] == answer


def test_a_stopped_database_answers_503_then_serves_again(servers, postgres):
    s = servers("--postgres", postgres.new_database())
    c = s.client(timeout=8)  # a hung request fails the test
    token = c.device()
    assert c.submit(token, 10)[0] == 200
    postgres.stop()
    try:
        for _ in range(3):
            fresh = s.client(timeout=8)
            assert fresh.submit(token, 20)[0] == 503
            assert fresh.call("GET", BOARD, token=token)[0] == 503
            assert fresh.call("POST", "/v1/devices")[0] == 503
            assert fresh.call("GET", "/v1/health")[0] == 503
            fresh.close()
    finally:
        postgres.start()
    # Each part reconnects by itself: the writer, and the readers' pool.
    assert wait_for(lambda: s.client(timeout=8).submit(token, 30)[0] == 200)
    assert wait_for(lambda: s.client(timeout=8).call("GET", BOARD + "/me", token=token)[:2] == (
        200, {"rank": 1, "score": 30, "total": 1, "entries": [{"rank": 1, "name": "", "score": 30, "verified": False, "run": ""}]}))


def test_tls_with_a_certificate_made_here(servers, tmp_path):
    cert, key = tmp_path / "cert.pem", tmp_path / "key.pem"
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", str(key), "-out", str(cert)], check=True, capture_output=True, timeout=60)
    s = servers("--data", str(tmp_path / "data"), "--tls-cert", str(cert), "--tls-key", str(key))
    assert s.url.startswith("https://127.0.0.1:")
    c = Client(s.port, context=ssl.create_default_context(cafile=str(cert)))
    token = c.device("tls")
    assert c.submit(token, 42)[1] == {"best": 42, "rank": 1, "total": 1}
    assert c.call("GET", "/v1/health")[0] == 200  # the same connection, kept alive
    # Plain HTTP to the TLS port gets no answer.
    plain = s.client(timeout=5)
    try:
        answered = plain.call("GET", "/v1/health")[0]
    except Exception:
        answered = None
    assert answered is None


def test_cors_for_the_listed_origins(servers, tmp_path):
    origin = "https://play.tembrilo.invalid"
    s = servers("--data", str(tmp_path), "--cors", origin)
    c = s.client()
    status, _, r = c.call("OPTIONS", BOARD + "/scores", headers={
        "Origin": origin, "Access-Control-Request-Method": "POST",
        "Access-Control-Request-Headers": "authorization, content-type"})
    assert status == 204
    assert r.getheader("Access-Control-Allow-Origin") == origin
    assert "POST" in r.getheader("Access-Control-Allow-Methods")
    assert "Authorization" in r.getheader("Access-Control-Allow-Headers")

    status, _, r = c.call("GET", "/v1/health", headers={"Origin": origin})
    assert status == 200 and r.getheader("Access-Control-Allow-Origin") == origin
    assert r.getheader("Vary") == "Origin"
    # Errors carry the headers too, so the page can read them.
    status, _, r = c.call("GET", BOARD, headers={"Origin": origin})
    assert status == 401 and r.getheader("Access-Control-Allow-Origin") == origin

    for other in ("https://elsewhere.invalid", None):
        headers = {"Origin": other} if other else {}
        status, _, r = c.call("GET", "/v1/health", headers=headers)
        assert status == 200 and r.getheader("Access-Control-Allow-Origin") is None


def test_sigterm_stops_cleanly(servers, tmp_path):
    s = servers("--data", str(tmp_path))
    c = s.client()
    token = c.device()
    assert c.submit(token, 5)[0] == 200
    status, err = s.stop()
    assert status == 0, err
    assert "token" not in err.lower()
    again = servers("--data", str(tmp_path))
    assert again.client().call("GET", BOARD + "/me", token=token)[1]["score"] == 5


def test_one_server_writes_to_a_database(servers, postgres):
    url = postgres.new_database()
    servers("--postgres", url)
    try:
        servers("--postgres", url)
        started = True
    except AssertionError as e:
        started = False
        assert "another server is writing to this database" in str(e)
    assert not started


def test_a_schema_from_a_newer_server_is_left_alone(servers, tmp_path):
    s = servers("--data", str(tmp_path))
    s.stop()
    db = sqlite3.connect(tmp_path / "board.sqlite3")
    assert db.execute("PRAGMA user_version").fetchone()[0] == 2
    db.execute("PRAGMA user_version = 99")
    db.commit()
    db.close()
    try:
        servers("--data", str(tmp_path))
        started = True
    except AssertionError as e:
        started = False
        assert "schema version 99" in str(e)
    assert not started
