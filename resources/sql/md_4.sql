-- Версия 4: чеки ККМ

-- Таблица: bills
CREATE TABLE bills (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, id_client INTEGER REFERENCES clients (id) NOT NULL, cr_no INTEGER NOT NULL DEFAULT (0), shift_no INTEGER NOT NULL DEFAULT (0), bill_no INTEGER NOT NULL DEFAULT (0), cr_date DATETIME NOT NULL, device_date DATETIME NOT NULL, oper_type INTEGER NOT NULL DEFAULT (0), positions_cnt INTEGER NOT NULL DEFAULT (0), alc_positions_cnt INTEGER NOT NULL DEFAULT (0), non_alc_positions_cnt INTEGER NOT NULL DEFAULT (0), total_sum BIGINT NOT NULL DEFAULT (0), total_discount INTEGER NOT NULL DEFAULT (0), total_extras INTEGER NOT NULL DEFAULT (0), payment_by_cash BIGINT NOT NULL DEFAULT (0), payment_by_card BIGINT NOT NULL DEFAULT (0), utm_state INT NOT NULL DEFAULT (0), url TEXT NOT NULL DEFAULT (''));;

-- Таблица: bill_positions
CREATE TABLE bill_positions (id INTEGER PRIMARY KEY AUTOINCREMENT NOT NULL, id_bill INTEGER REFERENCES bills (id) ON DELETE CASCADE NOT NULL, id_product INTEGER REFERENCES products (id) DEFAULT NULL, position INTEGER NOT NULL, operation INTEGER NOT NULL DEFAULT (0), cr_code INTEGER, ean TEXT (20) NOT NULL DEFAULT (''), pdf TEXT NOT NULL DEFAULT (''), prod_name TEXT NOT NULL DEFAULT (''), qty INTEGER, price INTEGER, section INTEGER, tax INTEGER);;
