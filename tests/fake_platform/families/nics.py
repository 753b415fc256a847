"""Network cards of a server: list, read, add, change and remove.

The cards of one server live in the project's "nics" table under the
server's id, as a list of records (`id`, `public`, `network_id`,
`firewall`, `link_down`, `mac`) plus the fake's own `_builtin` (the card
came with the server and cannot be removed). A server's cards are laid out
on first use: a public card "net0" when the server holds public addresses,
then one private card per network it was created in. Addresses sit on a
card through their `server_id` and `_card` ("<server>/<slot>"; none: the
server's own public card).

Private networks come from the networks family: a card on a network
attaches its server there (`attach_server`), and moving or removing the
card detaches it. Adding a card, moving it and changing its
addresses restart a running server (event "restarted"); the changes land
when the task finishes.
"""

from ..call import public
from ..router import route
from ..wire import ApiError, Reply, invalid, want_bool, want_int, want_list
from . import ips as ipfam
from . import networks as netfam
from .servers import ensure_free, server_or_404

CARD_LIMIT = 8


def _mac(server_id, n):
    return "52:54:00:%02x:%02x:%02x" % ((server_id >> 8) & 0xFF, server_id & 0xFF, n & 0xFF)


def cards_of(project, rec):
    """The server's cards, laid out on first use."""
    table = project.table("nics")
    cards = table.get(rec["id"])
    if cards is None:
        cards = []
        if ipfam.ips_of_server(project, rec["id"]):
            cards.append(_card(rec["id"], 0, public=True, builtin=True))
        for net in rec.get("_networks") or []:
            cards.append(_card(rec["id"], len(cards), network_id=net, builtin=True))
        table[rec["id"]] = cards
    return cards


def _card(server_id, n, *, public=False, network_id=None, firewall=False, builtin=False):
    card = {"id": f"net{n}", "public": public, "firewall": firewall, "link_down": False,
            "mac": _mac(server_id, n), "_builtin": builtin}
    if network_id is not None:
        card["network_id"] = network_id
    return card


def _key(server_id, card):
    return f"{server_id}/{card['id']}"


def card_ips(project, server_id, card):
    """The addresses on a card (only a public card carries any). An address
    whose `_card` names no added card of this server (none, or one left from
    a server deleted since) sits on the server's own public card."""
    if not card["public"]:
        return []
    attached = ipfam.ips_of_server(project, server_id)
    if not card.get("_builtin"):
        return [ip for ip in attached if ip.get("_card") == _key(server_id, card)]
    added = {_key(server_id, c) for c in project.table("nics").get(server_id, [])
             if not c.get("_builtin")}
    return [ip for ip in attached if ip.get("_card") not in added]


def render(project, server_id, card):
    out = public(card)
    out["ips"] = public(card_ips(project, server_id, card))
    return out


def _server(call):
    rec = server_or_404(call)
    if rec.get("is_router"):
        raise ApiError(409, "interface_management_disabled",
                       "the platform keeps a router's cards itself")
    return rec


def _card_or_404(call, rec):
    slot = call.arg("interface")
    for card in cards_of(call.project, rec):
        if card["id"] == slot:
            return card
    raise ApiError(404, "interface_not_found", f"server {rec['id']} has no card {slot}")


def _check_network(call, network_id):
    if netfam.network_of(call.project, network_id) is None:
        raise ApiError(404, "network_not_found", f"no private network {network_id} in this project")


def _leave_network(project, rec, card, network_id):
    """Detaches the server from a network no other card of it is on."""
    if network_id is None:
        return
    others = [c for c in cards_of(project, rec) if c is not card and c.get("network_id") == network_id]
    if not others:
        netfam.detach_server(project, network_id, rec["id"])


def _check_ips(call, rec, ip_ids, card=None):
    """The addresses must exist in the project and be free (or on this card)."""
    taken = []
    for ip_id in ip_ids:
        ip = call.table("ips").get(ip_id)
        if ip is None:
            raise ApiError(404, "ip_not_found", f"address {ip_id} not found in this project")
        mine = card is not None and ip in card_ips(call.project, rec["id"], card)
        if ip.get("server_id") and not mine:
            raise ApiError(409, "ip_in_use", f"address {ip_id} is attached to server {ip['server_id']}")
        taken.append(ip)
    return taken


def _put_ips(project, rec, card, wanted):
    """Leaves exactly `wanted` on the card; the others return to the pool."""
    for ip in card_ips(project, rec["id"], card):
        if ip not in wanted:
            ipfam.detach(ip)
            ip.pop("_card", None)
    for ip in wanted:
        ipfam.attach(ip, rec["id"], False)
        if card.get("_builtin"):
            ip.pop("_card", None)
        else:
            ip["_card"] = _key(rec["id"], card)


def _restart(rec):
    if rec.get("power"):
        rec["_events"].append("restarted")


@route("GET", "/servers/{id:int}/network-interfaces", "ServerNicList",
       not_found_code="server_not_found")
def nic_list(call):
    rec = server_or_404(call)
    return [render(call.project, rec["id"], c) for c in cards_of(call.project, rec)]


@route("GET", "/servers/{id:int}/network-interfaces/{interface}", "ServerNicGet",
       not_found_code="server_not_found")
def nic_get(call):
    rec = server_or_404(call)
    return render(call.project, rec["id"], _card_or_404(call, rec))


@route("POST", "/servers/{id:int}/network-interfaces", "ServerNicCreate",
       not_found_code="server_not_found")
def nic_create(call):
    rec = _server(call)
    body = call.json()
    ensure_free(call, rec)
    network_id = want_int(body, "network_id", minimum=1)
    is_public = want_bool(body, "public") or False
    firewall = want_bool(body, "firewall") or False
    ip_ids = want_list(body, "ips", int) or []
    if network_id is not None and is_public:
        raise invalid("public", "a card is either private (network_id) or public")
    if network_id is None and not is_public:
        raise invalid("network_id", "name a private network or ask for a public card")
    if ip_ids and not is_public:
        raise ApiError(400, "interface_ips_not_allowed", "only a public card carries addresses")
    if network_id is not None:
        _check_network(call, network_id)
    wanted = _check_ips(call, rec, ip_ids)
    cards = cards_of(call.project, rec)
    if len(cards) >= CARD_LIMIT:
        raise ApiError(409, "interface_limit_exceeded",
                       f"server {rec['id']} already has {CARD_LIMIT} cards")
    used = {c["id"] for c in cards}
    n = next(i for i in range(CARD_LIMIT + 1) if f"net{i}" not in used)
    card = _card(rec["id"], n, public=is_public, network_id=network_id, firewall=firewall)
    cards.append(card)
    _put_ips(call.project, rec, card, wanted)
    if network_id is not None:
        netfam.attach_server(call.project, network_id, rec["id"])

    def done():
        _restart(rec)

    def failed():
        _put_ips(call.project, rec, card, [])
        if card in cards:
            cards.remove(card)
        _leave_network(call.project, rec, card, network_id)

    task = call.start_task(done, failed, ("servers", rec["id"]))
    return Reply(render(call.project, rec["id"], card), status=201, task=task)


@route("PATCH", "/servers/{id:int}/network-interfaces/{interface}", "ServerNicUpdate",
       not_found_code="server_not_found")
def nic_update(call):
    rec = _server(call)
    card = _card_or_404(call, rec)
    body = call.json()
    ensure_free(call, rec)
    network_id = want_int(body, "network_id", minimum=1)
    is_public = want_bool(body, "public")
    firewall = want_bool(body, "firewall")
    link_down = want_bool(body, "link_down")
    ip_ids = want_list(body, "ips", int)
    if network_id is not None and is_public:
        raise invalid("public", "a card is either private (network_id) or public")
    becomes_public = is_public if is_public is not None else \
        (card["public"] and network_id is None)
    if is_public is False and network_id is None and card.get("network_id") is None:
        raise invalid("network_id", "a card turned private needs its network")
    if ip_ids and not becomes_public:
        raise ApiError(400, "interface_ips_not_allowed", "only a public card carries addresses")
    if network_id is not None:
        _check_network(call, network_id)
    wanted = _check_ips(call, rec, ip_ids or [], card)
    project = call.project
    moving = (network_id is not None and network_id != card.get("network_id")) or \
        becomes_public != card["public"] or ip_ids is not None

    def done():
        old_network = card.get("network_id")
        if becomes_public and not card["public"]:
            card["public"] = True
            card.pop("network_id", None)
            _leave_network(project, rec, card, old_network)
            # Turned public without addresses: the platform allocates one.
            new_ips = wanted if ip_ids else [ipfam.new_ip(call, None)]
            _put_ips(project, rec, card, new_ips)
        elif not becomes_public:
            _put_ips(project, rec, card, [])
            card["public"] = False
            if network_id is not None and network_id != old_network:
                card["network_id"] = network_id
                _leave_network(project, rec, card, old_network)
                netfam.attach_server(project, network_id, rec["id"])
        elif ip_ids is not None:
            _put_ips(project, rec, card, wanted)
        if firewall is not None:
            card["firewall"] = firewall
        if link_down is not None:
            card["link_down"] = link_down
        if moving:
            _restart(rec)

    task = call.start_task(done, None, ("servers", rec["id"]))
    return Reply(render(project, rec["id"], card), task=task)


@route("DELETE", "/servers/{id:int}/network-interfaces/{interface}", "ServerNicDelete",
       not_found_code="server_not_found")
def nic_delete(call):
    rec = _server(call)
    card = _card_or_404(call, rec)
    if card.get("_builtin"):
        raise ApiError(409, "interface_not_removable",
                       f"card {card['id']} came with the server and lives as long as it")
    ensure_free(call, rec)
    project = call.project
    carried = card_ips(project, rec["id"], card)

    def done():
        _put_ips(project, rec, card, [])
        _leave_network(project, rec, card, card.get("network_id"))
        cards = cards_of(project, rec)
        if card in cards:
            cards.remove(card)
        if carried:
            _restart(rec)

    data = {"billable_ips": public(carried), "deleted": True, "id": card["id"],
            "server_id": rec["id"]}
    task = call.start_task(done, None, ("servers", rec["id"]))
    return Reply(data, task=task)
