-- The firmware database's one table: a row per (navigator type, firmware).
CREATE TABLE IF NOT EXISTS firmwares (
    nav_id INTEGER NOT NULL,
    flash_name TEXT NOT NULL,
    flash_file TEXT,
    directory TEXT,
    flash_date INTEGER,
    status TEXT,
    description TEXT,
    remarks TEXT,
    proposals TEXT,
    info TEXT,
    PRIMARY KEY (nav_id, flash_name)
);
