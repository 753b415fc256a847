"""The seeded catalogue: server types of the three pricing modes, their
images (operating systems, Windows, a marketplace application, a router, a
platform ISO and the user's own images), pricing and labelled hosts.

Shape: {"server_types": [ServerType...], "images": {type id: [Image...]},
"pricing": {type id: Pricing}, "hosts": {type id: {"host_selection": bool,
"hosts": [host...]}}}. A host of the fake carries its free capacity under
members starting with "_" (never sent): `_cards` (model to free count),
`_memory_gb`, `_local_disk_gb` (null for a host without local storage).
A server type may carry `_projects` (list of project ids it is opened to).
"""

import copy

SLIDERS = 1
PLANS = 2
GPU_FIXED = 3
GPU_SLIDERS = 4


def _image(image_id, name, image_type="os", category="linux", admin="root",
           licensed=False, min_cores=None, min_disk=None, min_memory=None,
           recommended=None, setup_fields=None):
    image = {
        "admin_user": admin,
        "category": category,
        "id": image_id,
        "licensed": licensed,
        "min_cores": min_cores,
        "min_disk_gb": min_disk,
        "min_memory_gb": min_memory,
        "name": name,
        "recommended": recommended or {},
        "type": image_type,
    }
    if setup_fields is not None:
        image["setup_fields"] = setup_fields
    return image


def _common_images():
    return [
        _image("ubuntu-2404", "Ubuntu 24.04", min_disk=10,
               recommended={"cores": 2, "disk_gb": 40, "memory_gb": 4}),
        _image("debian-12", "Debian 12", min_disk=10),
        _image("windows-2022", "Windows Server 2022", category="windows",
               admin="Administrator", licensed=True, min_cores=2, min_disk=60,
               min_memory=4, recommended={"cores": 4, "memory_gb": 8}),
    ]


_CATALOG = {
    "server_types": [
        {"description": "Virtual servers sized freely", "gpu": False,
         "id": SLIDERS, "name": "Vantor Server", "pricing_mode": "sliders"},
        {"description": "Virtual servers in ready-made plans", "gpu": False,
         "id": PLANS, "name": "Vantor Plans", "pricing_mode": "plans"},
        {"description": "GPU servers sold as packages", "gpu": True,
         "id": GPU_FIXED, "name": "Vantor GPU", "pricing_mode": "fixed"},
        {"description": "GPU servers with cards of your choice", "gpu": True,
         "id": GPU_SLIDERS, "name": "Vantor GPU Flex", "pricing_mode": "sliders"},
    ],
    "images": {
        SLIDERS: _common_images() + [
            _image("wordpress-6", "WordPress 6", image_type="marketplace",
                   category="cms", min_disk=20,
                   setup_fields=[{"key": "admin_email", "label": "Admin e-mail",
                                  "required": True, "type": "email"},
                                 {"key": "admin_password", "label": "Admin password",
                                  "required": True, "type": "password"}]),
            _image("router-2", "Router", image_type="router", category="router"),
            _image("iso-virtio", "VirtIO drivers", image_type="iso", category="iso"),
            _image("utpl-7", "my template", image_type="usertemplate", category=""),
            _image("uiso-9", "my.iso", image_type="useriso", category=""),
        ],
        PLANS: _common_images(),
        GPU_FIXED: [_image("ubuntu-2404-cuda", "Ubuntu 24.04 CUDA", min_disk=50)],
        GPU_SLIDERS: [_image("ubuntu-2404-cuda", "Ubuntu 24.04 CUDA", min_disk=50)],
    },
    "pricing": {
        SLIDERS: {
            "limits": {"cpu": 32, "disk_gb_ceph": 2000, "disk_gb_local": 0, "ram_gb": 128},
            "metered": {
                "cpu": {"hourly": 0.01, "monthly": 7.2},
                "ram_gb": {"hourly": 0.005, "monthly": 3.6},
                "disk_gb": {"hourly": 0.0001, "monthly": 0.072},
                "ipv4": {"hourly": 0.004, "monthly": 2.88},
                "windows_core": {"hourly": 0.02},
                "backup_gb": {"hourly": 0.2, "monthly": 0.2},
            },
            "pricing_mode": "sliders",
            "server_type_id": SLIDERS,
        },
        PLANS: {
            "limits": None,
            "metered": {"ipv4": {"hourly": 0.004, "monthly": 2.88}},
            "plans": [
                {"cores": 2, "disk_gb": 40, "id": 101, "memory_gb": 4, "name": "S", "price": 10},
                {"cores": 4, "disk_gb": 80, "id": 102, "memory_gb": 8, "name": "M", "price": 20},
                {"cores": 8, "disk_gb": 160, "id": 103, "memory_gb": 16, "name": "L", "price": 40.5},
            ],
            "pricing_mode": "plans",
            "server_type_id": PLANS,
        },
        GPU_FIXED: {
            "gpu_packages": [
                {"backup_price": 12.5, "cores": 16, "disk_gb": 500, "gpu_count": 1,
                 "gpu_model": "l40s", "key": "l40s-1x", "memory_gb": 64,
                 "name": "1x L40S", "price": 900},
            ],
            "limits": None,
            "metered": {"l40s_1x": {"hourly": 1.25, "monthly": 900},
                        "h100_1x": {"hourly": 2.5, "monthly": 1800}},
            "pricing_mode": "fixed",
            "server_type_id": GPU_FIXED,
        },
        GPU_SLIDERS: {
            "gpu_models": [
                {"key": "l40s", "memory_gb": 48, "name": "NVIDIA L40S", "price": 700},
                {"key": "a100", "memory_gb": 80, "name": "NVIDIA A100", "price": 0},
            ],
            "limits": {"cpu": 64, "disk_gb_ceph": 4000, "disk_gb_local": 1000,
                       "gpus": 4, "ram_gb": 256},
            "metered": {"cpu": {"hourly": 0.012, "monthly": 8.64}},
            "pricing_mode": "sliders",
            "server_type_id": GPU_SLIDERS,
        },
    },
    "hosts": {
        GPU_FIXED: {"host_selection": True, "hosts": [
            {"accepting": True, "name": "gpu-1", "_cards": {"l40s": 1},
             "_memory_gb": 128, "_local_disk_gb": 2000},
        ]},
        GPU_SLIDERS: {"host_selection": True, "hosts": [
            {"accepting": True, "name": "node-1", "_cards": {"l40s": 4, "a100": 0},
             "_memory_gb": 256, "_local_disk_gb": 1000},
            {"accepting": True, "name": "node-2", "_cards": {"a100": 2},
             "_memory_gb": 64, "_local_disk_gb": None},
            {"accepting": False, "name": "node-3", "_cards": {"l40s": 8},
             "_memory_gb": 512, "_local_disk_gb": 4000},
        ]},
    },
}


def default_catalog():
    return copy.deepcopy(_CATALOG)
